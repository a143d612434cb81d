// Any text as a stored password: decoding never fails, and what it gives encodes and decodes to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/TextoUtil.h"

using namespace velto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  const std::string entrada(reinterpret_cast<const char*>(dados), tamanho);
  const std::string senha = texto::decodificarSenha(entrada);
  if (texto::decodificarSenha(texto::codificarSenha(senha)) != senha) {
    std::fprintf(stderr, "password not read back: '%s'\n", entrada.c_str());
    std::abort();
  }
  // Any bytes as a password typed in, invalid UTF-8 included.
  texto::decodificarSenha(texto::codificarSenha(entrada));
  return 0;
}
