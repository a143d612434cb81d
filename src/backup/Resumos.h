#pragma once
// Message digests of the data the copy off the server sends: SHA-256 (the signed payload hash of each
// request) and MD5 (Content-MD5, which the object store checks on arrival). Fed in pieces, so a part of a
// large archive is hashed as it is read. The digests are nettle's.

#include <nettle/md5.h>
#include <nettle/sha2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velto {

class TResumoSha256 {
 public:
  TResumoSha256();
  void atualizar(const void* dados, std::size_t tamanho);
  void atualizar(std::string_view dados) { atualizar(dados.data(), dados.size()); }
  // The digest of everything fed so far; the object is spent afterwards.
  std::array<std::uint8_t, 32> finalizar();

 private:
  sha256_ctx FContexto;
};

class TResumoMd5 {
 public:
  TResumoMd5();
  void atualizar(const void* dados, std::size_t tamanho);
  void atualizar(std::string_view dados) { atualizar(dados.data(), dados.size()); }
  std::array<std::uint8_t, 16> finalizar();

 private:
  md5_ctx FContexto;
};

// Lower-case hexadecimal of bytes.
std::string hexadecimal(const std::uint8_t* dados, std::size_t tamanho);
template <std::size_t N>
std::string hexadecimal(const std::array<std::uint8_t, N>& resumo) {
  return hexadecimal(resumo.data(), N);
}

// The SHA-256 of a text, in lower-case hexadecimal.
std::string sha256Hex(std::string_view dados);

}  // namespace velto
