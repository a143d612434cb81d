#pragma once
// Message digests of the data the copy off the server sends: SHA-256 (the signed payload hash of each
// request) and MD5 (Content-MD5, which the object store checks on arrival). Fed in pieces, so a part of a
// large archive is hashed as it is read.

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
  void bloco(const std::uint8_t* p);
  std::array<std::uint32_t, 8> FEstado;
  std::array<std::uint8_t, 64> FBuffer{};
  std::size_t FNoBuffer = 0;
  std::uint64_t FTotal = 0;
};

class TResumoMd5 {
 public:
  TResumoMd5();
  void atualizar(const void* dados, std::size_t tamanho);
  void atualizar(std::string_view dados) { atualizar(dados.data(), dados.size()); }
  std::array<std::uint8_t, 16> finalizar();

 private:
  void bloco(const std::uint8_t* p);
  std::array<std::uint32_t, 4> FEstado;
  std::array<std::uint8_t, 64> FBuffer{};
  std::size_t FNoBuffer = 0;
  std::uint64_t FTotal = 0;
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
