#include "backup/Resumos.h"

#include <algorithm>
#include <cstring>

namespace velto {

namespace {

constexpr std::uint32_t rotacaoDireita(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr std::uint32_t rotacaoEsquerda(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr std::array<std::uint32_t, 64> kSha256K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// MD5's shift amounts and sine-derived constants, by step.
constexpr std::array<int, 64> kMd5S = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr std::array<std::uint32_t, 64> kMd5K = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Feeds whole 64-byte blocks to `bloco`, keeping the rest in the buffer.
template <class TBloco>
void alimentar(const void* dados, std::size_t tamanho, std::array<std::uint8_t, 64>& buffer, std::size_t& noBuffer,
               std::uint64_t& total, TBloco bloco) {
  const auto* p = static_cast<const std::uint8_t*>(dados);
  total += tamanho;
  if (noBuffer > 0) {
    const std::size_t falta = std::min(tamanho, buffer.size() - noBuffer);
    std::memcpy(buffer.data() + noBuffer, p, falta);
    noBuffer += falta;
    p += falta;
    tamanho -= falta;
    if (noBuffer < buffer.size()) return;
    bloco(buffer.data());
    noBuffer = 0;
  }
  for (; tamanho >= 64; p += 64, tamanho -= 64) bloco(p);
  if (tamanho > 0) {
    std::memcpy(buffer.data(), p, tamanho);
    noBuffer = tamanho;
  }
}

}  // namespace

TResumoSha256::TResumoSha256()
    : FEstado{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void TResumoSha256::bloco(const std::uint8_t* p) {
  std::array<std::uint32_t, 64> w;
  for (int i = 0; i < 16; ++i)
    w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) | (std::uint32_t{p[4 * i + 2]} << 8) |
           std::uint32_t{p[4 * i + 3]};
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotacaoDireita(w[i - 15], 7) ^ rotacaoDireita(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotacaoDireita(w[i - 2], 17) ^ rotacaoDireita(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  auto [a, b, c, d, e, f, g, h] = FEstado;
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t s1 = rotacaoDireita(e, 6) ^ rotacaoDireita(e, 11) ^ rotacaoDireita(e, 25);
    const std::uint32_t ch = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + s1 + ch + kSha256K[i] + w[i];
    const std::uint32_t s0 = rotacaoDireita(a, 2) ^ rotacaoDireita(a, 13) ^ rotacaoDireita(a, 22);
    const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = s0 + maj;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  FEstado[0] += a;
  FEstado[1] += b;
  FEstado[2] += c;
  FEstado[3] += d;
  FEstado[4] += e;
  FEstado[5] += f;
  FEstado[6] += g;
  FEstado[7] += h;
}

void TResumoSha256::atualizar(const void* dados, std::size_t tamanho) {
  alimentar(dados, tamanho, FBuffer, FNoBuffer, FTotal, [this](const std::uint8_t* p) { bloco(p); });
}

std::array<std::uint8_t, 32> TResumoSha256::finalizar() {
  const std::uint64_t bits = FTotal * 8;
  const std::uint8_t um = 0x80;
  atualizar(&um, 1);
  const std::uint8_t zero = 0;
  while (FNoBuffer != 56) atualizar(&zero, 1);
  std::array<std::uint8_t, 8> tamanho;
  for (int i = 0; i < 8; ++i) tamanho[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  atualizar(tamanho.data(), tamanho.size());
  std::array<std::uint8_t, 32> saida;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) saida[4 * i + j] = static_cast<std::uint8_t>(FEstado[i] >> (24 - 8 * j));
  return saida;
}

TResumoMd5::TResumoMd5() : FEstado{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void TResumoMd5::bloco(const std::uint8_t* p) {
  std::array<std::uint32_t, 16> m;
  for (int i = 0; i < 16; ++i)
    m[i] = std::uint32_t{p[4 * i]} | (std::uint32_t{p[4 * i + 1]} << 8) | (std::uint32_t{p[4 * i + 2]} << 16) |
           (std::uint32_t{p[4 * i + 3]} << 24);
  auto [a, b, c, d] = FEstado;
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    f = f + a + kMd5K[i] + m[g];
    a = d;
    d = c;
    c = b;
    b = b + rotacaoEsquerda(f, kMd5S[i]);
  }
  FEstado[0] += a;
  FEstado[1] += b;
  FEstado[2] += c;
  FEstado[3] += d;
}

void TResumoMd5::atualizar(const void* dados, std::size_t tamanho) {
  alimentar(dados, tamanho, FBuffer, FNoBuffer, FTotal, [this](const std::uint8_t* p) { bloco(p); });
}

std::array<std::uint8_t, 16> TResumoMd5::finalizar() {
  const std::uint64_t bits = FTotal * 8;
  const std::uint8_t um = 0x80;
  atualizar(&um, 1);
  const std::uint8_t zero = 0;
  while (FNoBuffer != 56) atualizar(&zero, 1);
  std::array<std::uint8_t, 8> tamanho;
  for (int i = 0; i < 8; ++i) tamanho[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  atualizar(tamanho.data(), tamanho.size());
  std::array<std::uint8_t, 16> saida;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) saida[4 * i + j] = static_cast<std::uint8_t>(FEstado[i] >> (8 * j));
  return saida;
}

std::string hexadecimal(const std::uint8_t* dados, std::size_t tamanho) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(tamanho * 2);
  for (std::size_t i = 0; i < tamanho; ++i) {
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
