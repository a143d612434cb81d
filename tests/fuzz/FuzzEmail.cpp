// Any text against the e-mail address pattern: an answer in bounded time, and a text that matches is made
// of the pattern's ASCII characters only, with one "@".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "forms/Utilitarios.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  if (!velto::validarEmail(texto)) return 0;
  const bool permitidos = std::all_of(texto.begin(), texto.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '+' || c == '.' || c == '@';
  });
  if (!permitidos || std::count(texto.begin(), texto.end(), '@') != 1) {
    std::fprintf(stderr, "accepted: '%.*s'\n", static_cast<int>(texto.size()), texto.data());
    std::abort();
  }
  return 0;
}
