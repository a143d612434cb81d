// Checks an address against one compiled regular expression and reads integers or text out of the
// nullable TValor variant. The pattern is compiled on first use into a function-local static that
// every later call shares, while each match gets its own match data.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "forms/Utilitarios.h"

#include <pcre2.h>

#include <charconv>
#include <limits>
#include <memory>
#include <stdexcept>

namespace velto {
namespace {

// "$" of the pattern would also match before a final line feed; whole-text matching is asked of the
// engine instead (anchored at both ends), so "a@b.com\n" is rejected.
constexpr char kPadraoEmail[] =
    R"(^[_A-Za-z0-9-\+]+(\.[_A-Za-z0-9-]+)*@[A-Za-z0-9-]+(\.[A-Za-z0-9]+)*(\.[A-Za-z]{2,})$)";

struct TLiberarCodigo {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct TLiberarDados {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

// Compiled once; a compiled pattern is safe to share between threads.
const pcre2_code* padraoEmail() {
  // If compiling throws, the static counts as not initialized, so the next call tries again.
  static const std::unique_ptr<pcre2_code, TLiberarCodigo> codigo = [] {
    int erro = 0;
    PCRE2_SIZE posicao = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPadraoEmail), PCRE2_ZERO_TERMINATED,
                                  PCRE2_DOLLAR_ENDONLY | PCRE2_ENDANCHORED, &erro, &posicao, nullptr);
    if (c == nullptr) throw std::logic_error("Padrão de e-mail inválido");
    return std::unique_ptr<pcre2_code, TLiberarCodigo>(c);
  }();
  return codigo.get();
}

}  // namespace

bool validarEmail(std::string_view texto) {
  const pcre2_code* padrao = padraoEmail();
  // Sized from the pattern's capture groups and freed on every return path by the deleter.
  std::unique_ptr<pcre2_match_data, TLiberarDados> dados(pcre2_match_data_create_from_pattern(padrao, nullptr));
  if (!dados) throw std::bad_alloc();
  // PCRE2_ANCHORED pins the start and the compile-time end anchor pins the end; any negative code,
  // whether no match or an engine error, reads as false.
  const int rc = pcre2_match(padrao, reinterpret_cast<PCRE2_SPTR>(texto.data()), texto.size(), 0, PCRE2_ANCHORED,
                             dados.get(), nullptr);
  return rc >= 0;
}

int valorInteiro(const TValor& valor) {
  if (const auto* n = std::get_if<std::int64_t>(&valor)) {
    if (*n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
      throw std::out_of_range("Valor fora da faixa de inteiro");
    return static_cast<int>(*n);
  }
  if (const auto* s = std::get_if<std::string>(&valor)) {
    int resultado = 0;
    const char* fim = s->data() + s->size();
    // The range error is checked first, so "99999999999x" throws out_of_range, while "12a", "+5"
    // or " 5" throw invalid_argument.
    const auto [ptr, ec] = std::from_chars(s->data(), fim, resultado);
    if (ec == std::errc::result_out_of_range) throw std::out_of_range("Valor fora da faixa de inteiro");
    if (ec != std::errc() || ptr != fim || s->empty()) throw std::invalid_argument("'" + *s + "' não é um inteiro");
    return resultado;
  }
  // Reached only for null.
  return 0;
}

std::string valorTexto(const TValor& valor, const std::string& padrao) {
  if (const auto* n = std::get_if<std::int64_t>(&valor)) return std::to_string(*n);
  if (const auto* s = std::get_if<std::string>(&valor)) return *s;
  return padrao;
}

}  // namespace velto
