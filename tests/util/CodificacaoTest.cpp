/*
 * Tests the UTF-8 helpers of velto::texto: decoding with proximoCodePoint, encoding with
 * anexarUtf8, counting with comprimento, conversion to UTF-16, and the Windows-1252 table.
 * textoAnsi is tested too, which replaces what Windows-1252 cannot hold and cuts by characters.
 * Throughout, a malformed byte becomes one replacement (U+FFFD, or '?' in ANSI text) and counts as
 * one character.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/Codificacao.h"

namespace velto::texto {
namespace {

// The code points proximoCodePoint reads one after the other, each with the bytes it took.
std::vector<std::pair<char32_t, std::size_t>> decodificar(std::string_view s) {
  std::vector<std::pair<char32_t, std::size_t>> r;
  // The loop relies on each proximoCodePoint call moving `i` forward by at least one byte; one
  // that did not would never end.
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t antes = i;
    const char32_t cp = proximoCodePoint(s, i);
    // `i - antes` is the number of bytes the call consumed, so a case can tell a three-byte U+FFFD
    // from a one-byte replacement.
    r.emplace_back(cp, i - antes);
  }
  return r;
}

TEST(Utf8, DecodesWellFormedSequencesAndReplacesEachMalformedByte) {
  using V = std::vector<std::pair<char32_t, std::size_t>>;
  struct Caso {
    const char* nome;
    std::string entrada;
    V esperado;
  };
  // Each malformed byte is replaced on its own, with a length of 1: the overlong pair gives two
  // replacements, not one. A sequence cut short still lets the following 'a' decode normally.
  const Caso casos[] = {
      {"ascii", "a\x7F", V{{U'a', 1}, {0x7F, 1}}},
      {"twoBytes", "\xC2\x80\xDF\xBF", V{{0x80, 2}, {0x7FF, 2}}},
      {"threeBytes", "\xE0\xA0\x80\xEF\xBF\xBF", V{{0x800, 3}, {0xFFFF, 3}}},
      {"fourBytes", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", V{{0x10000, 4}, {0x10FFFF, 4}}},
      {"writtenReplacementCharacter", "\xEF\xBF\xBD", V{{0xFFFD, 3}}},
      {"overlong", "\xC0\xAF", V{{0xFFFD, 1}, {0xFFFD, 1}}},
      {"overlongThreeBytes", "\xE0\x80\xAF", V{{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
      {"surrogate", "\xED\xA0\x80", V{{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
      {"pastU10FFFF", "\xF4\x90\x80\x80", V{{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
      {"invalidLeadByte",
       "\xFF"
       "a",
       V{{0xFFFD, 1}, {U'a', 1}}},
      {"loneContinuation", "\x80", V{{0xFFFD, 1}}},
      {"cutByTheEnd", "a\xE2\x82", V{{U'a', 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
      {"cutByAnotherCharacter",
       "\xE2\x82"
       "a",
       V{{0xFFFD, 1}, {0xFFFD, 1}, {U'a', 1}}},
  };
  // Streaming the case name identifies which table row failed.
  for (const Caso& c : casos) EXPECT_EQ(decodificar(c.entrada), c.esperado) << c.nome;
}

TEST(Utf8, EncodesEveryLengthAndReadsItBack) {
  const struct {
    char32_t cp;
    std::string utf8;
  } casos[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  // Each case sits at a length boundary, so encoding must choose the right byte count and decoding
  // must read it back exactly.
  for (const auto& c : casos) {
    std::string s;
    anexarUtf8(s, c.cp);
    EXPECT_EQ(s, c.utf8) << std::hex << static_cast<unsigned>(c.cp);
    std::size_t i = 0;
    EXPECT_EQ(proximoCodePoint(s, i), c.cp);
    // `i` equal to the size shows that the decoder consumed every byte the encoder wrote, and no
    // more.
    EXPECT_EQ(i, s.size());
  }
}

TEST(Utf8, LengthCountsCodePointsAndEachInvalidByte) {
  EXPECT_EQ(comprimento(""), 0U);
  // One code point of each length, 1+2+3+4 = 10 bytes, counts as 4.
  EXPECT_EQ(comprimento("a\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"), 4U);
  // A bad lead byte and a lead byte cut off by the end each count as one.
  EXPECT_EQ(comprimento("\xFF\xC3"), 2U);
}

TEST(Utf16, SurrogatePairsPastTheBasicPlaneAndReplacementForMalformedBytes) {
  EXPECT_EQ(utf16DeUtf8(""), u"");
  EXPECT_EQ(utf16DeUtf8("a\xC3\xA7\xE2\x82\xAC"), u"a\u00E7\u20AC");
  // Code points above U+FFFF become two UTF-16 units, a surrogate pair. The last case below is the
  // highest code point, giving the highest pair.
  EXPECT_EQ(utf16DeUtf8("\xF0\x9F\x98\x80"), std::u16string({0xD83D, 0xDE00}));
  EXPECT_EQ(utf16DeUtf8("\xF4\x8F\xBF\xBF"), std::u16string({0xDBFF, 0xDFFF}));
  // The invalid byte becomes a single U+FFFD unit between the intact neighbours.
  EXPECT_EQ(utf16DeUtf8("x\xFFy"), u"x\uFFFDy");
}

TEST(Windows1252, EachByteHasTheCodePointOfTheWindowsTable) {
  const struct {
    unsigned char byte;
    char32_t cp;
  } casos[] = {
      {0x00, 0x00}, {0x7F, 0x7F},   {0x80, 0x20AC}, {0x81, 0x81},   {0x8A, 0x0160}, {0x8D, 0x8D}, {0x8F, 0x8F},
      {0x90, 0x90}, {0x99, 0x2122}, {0x9D, 0x9D},   {0x9F, 0x0178}, {0xA0, 0xA0},   {0xE7, 0xE7}, {0xFF, 0xFF},
  };
  // The listed cases show bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D keeping their own value, while
  // others in 0x80-0x9F map elsewhere, such as 0x80 to U+20AC.
  for (const auto& c : casos) EXPECT_EQ(codePointWindows1252(c.byte), c.cp) << static_cast<unsigned>(c.byte);
  // Every byte's character is representable, and no two bytes share one.
  std::vector<char32_t> vistos;
  // The 256 code points must be pairwise distinct, so the mapping can be reversed; the linear
  // search is enough for so few values.
  for (unsigned b = 0; b <= 0xFF; ++b) {
    const char32_t cp = codePointWindows1252(static_cast<unsigned char>(b));
    EXPECT_TRUE(representavelWindows1252(cp)) << b;
    EXPECT_EQ(std::count(vistos.begin(), vistos.end(), cp), 0) << b;
    vistos.push_back(cp);
  }
  // U+0080 and U+009F are not representable because their bytes map elsewhere. U+0100 and U+20AD
  // lie just past values that are representable.
  for (const char32_t cp : {char32_t{0x80}, char32_t{0x9F}, char32_t{0x100}, char32_t{0x20AD}, char32_t{0xFFFD}})
    EXPECT_FALSE(representavelWindows1252(cp)) << std::hex << static_cast<unsigned>(cp);
}

struct TCasoAnsi {
  const char* nome;
  std::string entrada;
  std::string esperado;
};

class TextoAnsiTest : public testing::TestWithParam<TCasoAnsi> {};

TEST_P(TextoAnsiTest, KeepsWindows1252AndReplacesTheRest) {
  // The limit of 1000 exceeds every case, so only replacement is tested here, never the cut.
  EXPECT_EQ(textoAnsi(GetParam().entrada, 1000), GetParam().esperado);
}

// The generator names each instance after its case, so these names must be distinct valid test
// identifiers.
INSTANTIATE_TEST_SUITE_P(Casos, TextoAnsiTest,
                         testing::Values(TCasoAnsi{"ascii", "joao@empresa.com.br", "joao@empresa.com.br"},
                                         TCasoAnsi{"latin1", "ação é ÿ ×", "ação é ÿ ×"},
                                         TCasoAnsi{"cp1252Extras",
                                                   "€ ‚ ƒ „ … † ‡ ˆ ‰ Š ‹ Œ Ž ‘ ’ “ ” • – — ˜ ™ š › œ ž Ÿ",
                                                   "€ ‚ ƒ „ … † ‡ ˆ ‰ Š ‹ Œ Ž ‘ ’ “ ” • – — ˜ ™ š › œ ž Ÿ"},
                                         TCasoAnsi{"latinExtended", "ā ő ł", "? ? ?"},
                                         TCasoAnsi{"cjkAndEmoji", "中😀x", "??x"},
                                         TCasoAnsi{"c1Controls", "\u0080\u0081\u009F", "?\u0081?"},
                                         TCasoAnsi{"invalidBytes",
                                                   "a\xff"
                                                   "b\xc3",
                                                   "a?b?"},
                                         TCasoAnsi{"overlongAndSurrogate", "\xc0\xaf|\xed\xa0\x80", "??|???"},
                                         TCasoAnsi{"cutContinuation",
                                                   "\xe2\x82"
                                                   "a",
                                                   "??a"}),
                         [](const testing::TestParamInfo<TCasoAnsi>& i) { return std::string(i.param.nome); });

TEST(TextoAnsi, CutsAtCharactersNotBytes) {
  std::string entrada;
  // 150 two-byte "é" plus 100 'a' make 250 characters in 400 bytes. A cut at 200 keeps 150 "é" and
  // 50 'a', where a byte cut would keep only 100 "é".
  for (int i = 0; i < 150; ++i) entrada += "é";
  entrada += std::string(100, 'a');
  std::string esperado;
  for (int i = 0; i < 150; ++i) esperado += "é";
  esperado += std::string(50, 'a');
  EXPECT_EQ(comprimento(entrada), 250U);
  EXPECT_EQ(textoAnsi(entrada, 200), esperado);
  EXPECT_EQ(comprimento(textoAnsi(entrada, 200)), 200U);
}

// A replaced character counts as one, so the cut lands at the same place before or after replacing.
TEST(TextoAnsi, ReplacedCharactersCountOnceInTheCut) {
  const std::string entrada = std::string(198, 'a') + "😀中" + std::string(50, 'b');
  // The four-byte and three-byte characters each become one '?' and count once, so 198 + 2 reaches
  // the limit of 200 and all the 'b' are dropped.
  EXPECT_EQ(textoAnsi(entrada, 200), std::string(198, 'a') + "??");
  // A limit of zero gives an empty text.
  EXPECT_EQ(textoAnsi("abc", 0), "");
}

}  // namespace
}  // namespace velto::texto
