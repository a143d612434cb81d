#pragma once
// Small routines of the e-mail dialog: the address check and two readers of values that may be null.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace velto {

// A field or aggregate value of the in-memory table: null, an integer or a text (UTF-8).
using TValor = std::variant<std::monostate, std::int64_t, std::string>;

inline bool valorNulo(const TValor& v) { return std::holds_alternative<std::monostate>(v); }

// True when the whole text matches the address pattern, case-sensitively: a first run of "_", ASCII
// letters, digits, "-" and "+"; then "." groups without "+"; "@"; a first domain label that may hold
// "-"; further labels of letters and digits; and a last label of two or more ASCII letters.
bool validarEmail(std::string_view texto);

// 0 for null, else the value as an integer. A text that is not a whole decimal integer, or a value
// outside the 32-bit range, throws std::invalid_argument or std::out_of_range.
int valorInteiro(const TValor& valor);

// The default for null, else the value as text.
std::string valorTexto(const TValor& valor, const std::string& padrao);

}  // namespace velto
