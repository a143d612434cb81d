#include <gtest/gtest.h>

#include "util/Texto.h"

using namespace velto;

TEST(Texto, TrimRemovesBlanksAndControlCharactersOnly) {
  EXPECT_EQ(texto::trim(" \t\r\n a b \x01"), "a b");
  EXPECT_EQ(texto::trim("\xC2\xA0x"), "\xC2\xA0x");  // no-break space is not a blank here
  EXPECT_TRUE(texto::vazio(" \t "));
  EXPECT_FALSE(texto::vazio(" . "));
}

TEST(Texto, CaseChangesAsciiLettersOnly) {
  const struct {
    std::string entrada, minusculas, maiusculas;
  } casos[] = {
      {"", "", ""},
      {"Az09_-/@[`{", "az09_-/@[`{", "AZ09_-/@[`{"},
      {"Ação É", "ação É", "AçãO É"},  // the bytes of "ç", "ã" and "É" stay as they are
      {"/Install", "/install", "/INSTALL"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(texto::minusculasAscii(c.entrada), c.minusculas) << c.entrada;
    EXPECT_EQ(texto::maiusculasAscii(c.entrada), c.maiusculas) << c.entrada;
  }
}
