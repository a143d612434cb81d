/*
 * Wraps nettle's incremental SHA-256 and MD5 contexts: each constructor initialises its context,
 * atualizar feeds bytes in any number of pieces, and finalizar writes the digest of all of them.
 * hexadecimal turns digest bytes into lower-case pairs, and sha256Hex chains the three steps for
 * one whole text.
 */
#include "backup/Resumos.h"

namespace velto {

TResumoSha256::TResumoSha256() { sha256_init(&FContexto); }

void TResumoSha256::atualizar(const void* dados, std::size_t tamanho) {
  sha256_update(&FContexto, tamanho, static_cast<const std::uint8_t*>(dados));
}

std::array<std::uint8_t, 32> TResumoSha256::finalizar() {
  std::array<std::uint8_t, 32> saida;
  sha256_digest(&FContexto, saida.size(), saida.data());
  return saida;
}

TResumoMd5::TResumoMd5() { md5_init(&FContexto); }

void TResumoMd5::atualizar(const void* dados, std::size_t tamanho) {
  md5_update(&FContexto, tamanho, static_cast<const std::uint8_t*>(dados));
}

std::array<std::uint8_t, 16> TResumoMd5::finalizar() {
  std::array<std::uint8_t, 16> saida;
  md5_digest(&FContexto, saida.size(), saida.data());
  return saida;
}

std::string hexadecimal(const std::uint8_t* dados, std::size_t tamanho) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(tamanho * 2);
  for (std::size_t i = 0; i < tamanho; ++i) {
    // High nibble first, then low: byte 0xA7 gives 'a' from index 10, then '7'.
    s += kHex[dados[i] >> 4];
    s += kHex[dados[i] & 0x0F];
  }
  return s;
}

std::string sha256Hex(std::string_view dados) {
  TResumoSha256 r;
  r.atualizar(dados);
  return hexadecimal(r.finalizar());
}

}  // namespace velto
