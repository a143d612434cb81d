#include "forms/TextoAnsi.h"

#include <cstdint>

namespace velto::texto {
namespace {

constexpr char32_t kInvalido = 0xFFFFFFFF;

// Decodes one code point at `pos` and advances past it; an invalid or truncated sequence (overlong
// forms and surrogates included) yields kInvalido and consumes one byte.
char32_t proximo(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t n = 0;
  char32_t cp = 0;
  char32_t minimo = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 1, cp = b0 & 0x1F, minimo = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 2, cp = b0 & 0x0F, minimo = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 3, cp = b0 & 0x07, minimo = 0x10000;
  } else {
    ++pos;
    return kInvalido;
  }
  if (pos + n >= s.size()) {  // truncated at the end of the text
    ++pos;
    return kInvalido;
  }
  for (std::size_t i = 1; i <= n; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kInvalido;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kInvalido;
  }
  pos += n + 1;
  return cp;
}

// The characters Windows-1252 puts at 0x80..0x9F. Its five unassigned bytes (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) round-trip through the Windows conversion as the C1 controls of the same value, so those stay too.
bool representavel(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return true;
  switch (cp) {
    case 0x81: case 0x8D: case 0x8F: case 0x90: case 0x9D:
    case 0x20AC: case 0x201A: case 0x0192: case 0x201E: case 0x2026: case 0x2020: case 0x2021:
    case 0x02C6: case 0x2030: case 0x0160: case 0x2039: case 0x0152: case 0x017D: case 0x2018:
    case 0x2019: case 0x201C: case 0x201D: case 0x2022: case 0x2013: case 0x2014: case 0x02DC:
    case 0x2122: case 0x0161: case 0x203A: case 0x0153: case 0x017E: case 0x0178:
      return true;
    default:
      return false;
  }
}

void acrescentar(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string textoAnsi(std::string_view utf8, std::size_t maximo) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t n = 0; n < maximo && pos < utf8.size(); ++n) {
    const char32_t cp = proximo(utf8, pos);
    acrescentar(out, cp != kInvalido && representavel(cp) ? cp : U'?');
  }
  return out;
}

std::size_t comprimento(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < utf8.size(); ++n) proximo(utf8, pos);
  return n;
}

}  // namespace velto::texto
