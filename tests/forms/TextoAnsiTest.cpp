/*
 * Tests textoAnsi, which keeps the characters Windows-1252 can hold, replaces every other
 * character or bad byte with '?', and cuts the text to a character limit, and comprimento, which
 * counts characters rather than bytes. The parameterized cases use a limit of 1000, so none of
 * them is cut. The two plain tests check where the cut falls.
 */
#include "forms/TextoAnsi.h"

#include <gtest/gtest.h>

#include <string>

namespace velto::texto {
namespace {

// nome becomes the generated test name, so it must be unique and usable as an identifier.
struct TCasoAnsi {
  const char* nome;
  std::string entrada;
  std::string esperado;
};

class TextoAnsiTest : public testing::TestWithParam<TCasoAnsi> {};

TEST_P(TextoAnsiTest, KeepsWindows1252AndReplacesTheRest) {
  EXPECT_EQ(textoAnsi(GetParam().entrada, 1000), GetParam().esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, TextoAnsiTest,
    testing::Values(TCasoAnsi{"ascii", "joao@empresa.com.br", "joao@empresa.com.br"},
                    TCasoAnsi{"latin1", "ação é ÿ ×", "ação é ÿ ×"},
                    TCasoAnsi{"cp1252Extras", "€ ‚ ƒ „ … † ‡ ˆ ‰ Š ‹ Œ Ž ‘ ’ “ ” • – — ˜ ™ š › œ ž Ÿ",
                              "€ ‚ ƒ „ … † ‡ ˆ ‰ Š ‹ Œ Ž ‘ ’ “ ” • – — ˜ ™ š › œ ž Ÿ"},
                    TCasoAnsi{"latinExtended", "ā ő ł", "? ? ?"},
                    TCasoAnsi{"cjkAndEmoji", "中😀x", "??x"},
                    TCasoAnsi{"c1Controls", "\u0080\u0081\u009F", "?\u0081?"},
                    TCasoAnsi{"invalidBytes", "a\xff" "b\xc3", "a?b?"},
                    TCasoAnsi{"overlongAndSurrogate", "\xc0\xaf|\xed\xa0\x80", "??|???"},
                    TCasoAnsi{"cutContinuation", "\xe2\x82" "a", "??a"}),
    [](const testing::TestParamInfo<TCasoAnsi>& i) { return std::string(i.param.nome); });

// 150 two-byte "é" plus 100 'a' are 250 characters but 400 bytes; a limit of 200 keeps all 150 "é"
// and 50 'a'.
TEST(TextoAnsi, CutsAtCharactersNotBytes) {
  std::string entrada;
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
  // The emoji and the ideograph are characters 199 and 200, and each becomes a single '?'.
  const std::string entrada = std::string(198, 'a') + "😀中" + std::string(50, 'b');
  EXPECT_EQ(textoAnsi(entrada, 200), std::string(198, 'a') + "??");
  EXPECT_EQ(textoAnsi("abc", 0), "");
}

}  // namespace
}  // namespace velto::texto
