/*
 * Decodes UTF-8 one code point at a time with proximoCodePoint, and builds the other conversions
 * on it: counting, UTF-16 with surrogate pairs, and a Windows-1252 view. That view maps bytes 0x80
 * to 0x9F through the table and every other byte to itself.
 */
#include "util/Codificacao.h"

#include <algorithm>
#include <array>

namespace velto::texto {

namespace {

// Bytes 0x80 to 0x9F of Windows-1252; from 0xA0 on, it is ISO-8859-1.
constexpr std::array<char16_t, 32> kWindows1252 = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

char32_t proximoCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // n is the number of continuation bytes the lead byte announces, and cp starts with the lead
  // byte's payload bits.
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
    // A continuation byte, or a byte from 0xF8 up, cannot start a sequence.
    ++i;
    return kCaractereSubstituto;
  }
  // The last continuation byte would be at i + n, which must lie inside the text. For example,
  // lead 0xE2 at i = 8 of a 10-byte text needs index 10, so it fails.
  if (i + static_cast<std::size_t>(n) >= s.size()) {
    ++i;
    return kCaractereSubstituto;
  }
  for (int k = 1; k <= n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kCaractereSubstituto;
    }
    // Each continuation byte adds six bits. For E2 82 AC, cp goes 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The smallest value each length may encode; anything below it is an overlong form, such as C0
  // 80 for U+0000.
  static constexpr std::array<char32_t, 4> kMinimo{0, 0x80, 0x800, 0x10000};
  if (cp < kMinimo[static_cast<std::size_t>(n)] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kCaractereSubstituto;
  }
  // Only a valid sequence skips all of its bytes. Every failure above advances one byte, so
  // decoding resumes at the next byte.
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

std::size_t comprimento(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < utf8.size(); ++n) proximoCodePoint(utf8, i);
  return n;
}

std::u16string utf16DeUtf8(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = proximoCodePoint(utf8, i);
    // Splits the 20 bits left after subtracting 0x10000 into a high and a low surrogate. U+1F600
    // leaves 0xF600, which gives D83D and DE00.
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

char32_t codePointWindows1252(unsigned char byte) {
  // Only 0x80 to 0x9F need the table, indexed from 0. Below that range and from 0xA0 on, the byte
  // is its own code point.
  return byte >= 0x80 && byte <= 0x9F ? kWindows1252[byte - 0x80] : byte;
}

bool representavelWindows1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return true;
  // Otherwise the code point must be one of the 32 table entries, which include the five that
  // equal their own byte.
  return std::find(kWindows1252.begin(), kWindows1252.end(), cp) != kWindows1252.end();
}

std::string textoAnsi(std::string_view utf8, std::size_t maximo) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t n = 0; n < maximo && i < utf8.size(); ++n) {
    const char32_t cp = proximoCodePoint(utf8, i);
    // Each input character appends exactly one output character, so n counts both, and a replaced
    // character stays valid UTF-8.
    anexarUtf8(out, representavelWindows1252(cp) ? cp : U'?');
  }
  return out;
}

}  // namespace velto::texto
