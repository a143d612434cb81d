#include "config/TextoUtil.h"

#include <array>
#include <cstdint>

namespace velto::texto {

namespace {

constexpr std::string_view kAlfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

char32_t proximoCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int n = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(n) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr std::array<char32_t, 4> kMinimo{0, 0x80, 0x800, 0x10000};
  if (cp < kMinimo[static_cast<std::size_t>(n)] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(n) + 1;
  return cp;
}

void anexarUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

std::u16string paraUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = proximoCodePoint(s, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace

std::string_view trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

std::string codificarSenha(std::string_view texto) {
  std::string bytes;
  bytes.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size();) {
    const char32_t cp = proximoCodePoint(texto, i);
    bytes += cp <= 0xFF ? static_cast<char>(cp) : '?';
  }
  return codificarBase64(bytes);
}

std::string codificarBase64(std::string_view bytes) {
  std::string out;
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
  for (std::size_t k = 0; k < kAlfabeto.size(); ++k) valor[static_cast<unsigned char>(kAlfabeto[k])] = static_cast<int>(k);

  std::string out;
  std::array<int, 4> grupo{};
  std::size_t n = 0;
  bool fim = false;
  for (char c : base64) {
    if (fim) break;
    const int v = c == '=' ? -2 : valor[static_cast<unsigned char>(c)];
    if (v == -1) continue;  // outside the alphabet: skipped, never an error
    grupo[n++] = v;
    if (n < 4) continue;
    n = 0;
    // "=" ends the data: a group with padding yields what precedes it and nothing after is read.
    int validos = 0;
    while (validos < 4 && grupo[static_cast<std::size_t>(validos)] >= 0) ++validos;
    if (validos < 4) fim = true;
    if (validos < 2) break;
    std::uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits = (bits << 6) | static_cast<std::uint32_t>(k < validos ? grupo[static_cast<std::size_t>(k)] : 0);
    const unsigned char bytes[3] = {static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits)};
    for (int k = 0; k < validos - 1; ++k) anexarUtf8(out, bytes[k]);
  }
  return out;
}

int compararDescricao(std::string_view a, std::string_view b) {
  const std::u16string ua = paraUtf16(a);
  const std::u16string ub = paraUtf16(b);
  const auto maiuscula = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
  const std::size_t n = ua.size() < ub.size() ? ua.size() : ub.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t ca = maiuscula(ua[i]);
    const char16_t cb = maiuscula(ub[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (ua.size() == ub.size()) return 0;
  return ua.size() < ub.size() ? -1 : 1;
}

std::string minusculasAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = minusculaAscii(c);
  return r;
}

}  // namespace velto::texto
