/*
 * Turns configuration passwords into Base64 and back, and orders entry descriptions.
 * codificarSenha narrows each code point to one byte before handing the bytes to codificarBase64.
 * decodificarSenha builds its lookup from the same alphabet and widens each decoded byte back to a
 * code point in UTF-8, so a password round-trips only when all its characters lie in
 * U+0000..U+00FF.
 */
#include "config/TextoUtil.h"

#include <array>
#include <cstdint>

#include "util/Codificacao.h"

namespace velto::texto {

namespace {

constexpr std::string_view kAlfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string codificarSenha(std::string_view texto) {
  std::string bytes;
  bytes.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    const char32_t cp = proximoCodePoint(texto, i);
    // Example: "é" (U+00E9) becomes byte 0xE9, while "€" (U+20AC) becomes "?" and cannot be
    // recovered on decoding.
    bytes += cp <= 0xFF ? static_cast<char>(cp) : '?';
  }
  return codificarBase64(bytes);
}

std::string codificarBase64(std::string_view bytes) {
  std::string out;
  // This is exactly the output length: 5 bytes give (5 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlfabeto[(v >> 18) & 0x3F];
    out += kAlfabeto[(v >> 12) & 0x3F];
    out += kAlfabeto[(v >> 6) & 0x3F];
    out += kAlfabeto[v & 0x3F];
  }
  const std::size_t resto = bytes.size() - i;
  // Example: "Ma" leaves resto 2 and v = 0x4D6100, whose indices 19, 22 and 4 give "TWE" plus one
  // "=".
  if (resto > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (resto == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlfabeto[(v >> 18) & 0x3F];
    out += kAlfabeto[(v >> 12) & 0x3F];
    out += resto == 2 ? kAlfabeto[(v >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::string decodificarSenha(std::string_view base64) {
  std::array<int, 256> valor{};
  valor.fill(-1);
  for (std::size_t k = 0; k < kAlfabeto.size(); ++k)
    valor[static_cast<unsigned char>(kAlfabeto[k])] = static_cast<int>(k);

  std::string out;
  std::array<int, 4> grupo{};
  std::size_t n = 0;
  bool fim = false;
  for (char c : base64) {
    if (fim) break;
    // -2 marks padding and -1 anything outside the alphabet, so the two are told apart below.
    const int v = c == '=' ? -2 : valor[static_cast<unsigned char>(c)];
    if (v == -1) continue;  // outside the alphabet: skipped, never an error
    grupo[n++] = v;
    if (n < 4) continue;
    n = 0;
    // "=" ends the data: a group with padding yields what precedes it and nothing after is read.
    int validos = 0;
    while (validos < 4 && grupo[static_cast<std::size_t>(validos)] >= 0) ++validos;
    if (validos < 4) fim = true;
    // A group with padding in its first or second place, such as "T===", yields no byte; "TWE="
    // gives validos 3 and so two bytes.
    if (validos < 2) break;
    std::uint32_t bits = 0;
    for (int k = 0; k < 4; ++k)
      bits = (bits << 6) | static_cast<std::uint32_t>(k < validos ? grupo[static_cast<std::size_t>(k)] : 0);
    const unsigned char bytes[3] = {static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits)};
    for (int k = 0; k < validos - 1; ++k) anexarUtf8(out, bytes[k]);
  }
  return out;
}

int compararDescricao(std::string_view a, std::string_view b) {
  const std::u16string ua = utf16DeUtf8(a);
  const std::u16string ub = utf16DeUtf8(b);
  // Only ASCII letters fold, so "é" and "É" stay different, and "_" (0x5F) sorts after every
  // letter because letters compare in upper case.
  const auto maiuscula = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
  const std::size_t n = ua.size() < ub.size() ? ua.size() : ub.size();
  // These are code units, not code points: a character beyond U+FFFF compares by its surrogate
  // 0xD800..0xDBFF, so it sorts before U+E000..U+FFFF.
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t ca = maiuscula(ua[i]);
    const char16_t cb = maiuscula(ub[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (ua.size() == ub.size()) return 0;
  return ua.size() < ub.size() ? -1 : 1;
}

}  // namespace velto::texto
