#pragma once
// Text as a single-byte Windows-1252 field holds it, kept in UTF-8 like every other text of the program.

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::texto {

// The first `maximo` characters (code points) of the UTF-8 text, each one Windows-1252 cannot represent
// replaced by "?"; an invalid UTF-8 byte counts as one such character. The result is UTF-8 again.
// Every character maps to exactly one character, so cutting before or after the conversion is the same.
std::string textoAnsi(std::string_view utf8, std::size_t maximo);

// Number of characters (code points) of a UTF-8 text; an invalid byte counts as one.
std::size_t comprimento(std::string_view utf8);

}  // namespace velto::texto
