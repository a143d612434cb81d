#include <gtest/gtest.h>

#include "config/TextoUtil.h"

using namespace velto;

TEST(SenhaBase64, EachCodePointBecomesOneByte) {
  struct Caso {
    std::string senha;
    std::string base64;
  };
  const Caso casos[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"3x#_kiv57-", "M3gjX2tpdjU3LQ=="},
      {"\xC3\xA7", "5w=="},          // U+00E7: the byte E7
      {"\xC3\xBF", "/w=="},          // U+00FF: the last one-byte character
      {"\xC4\x80", "Pw=="},          // U+0100: "?"
      {"\xE2\x82\xAC", "Pw=="},      // U+20AC: "?"
      {"\xF0\x9F\x98\x80", "Pw=="},  // U+1F600: one "?" for the code point
      {"a\xE2\x82\xAC"
       "b",
       "YT9i"},  // "a?b"
  };
  for (const Caso& c : casos) EXPECT_EQ(texto::codificarSenha(c.senha), c.base64) << c.senha;
}

TEST(SenhaBase64, DecodingGivesTheCodePointOfEachByte) {
  struct Caso {
    std::string base64;
    std::string senha;
  };
  const Caso casos[] = {
      {"", ""},
      {"YQ==", "a"},
      {"M3gjX2tpdjU3LQ==", "3x#_kiv57-"},
      {"5w==", "\xC3\xA7"},
      {"/w==", "\xC3\xBF"},
      {"AA==", std::string(1, '\0')},
      // Lenient: a final group of fewer than four characters is ignored, characters outside the alphabet are
      // skipped, nothing fails.
      {"YQ", ""},
      {"YWJjZA", "abc"},
      {"Y Q = =", "a"},
      {"!!YQ==\n", "a"},
      {"%%%", ""},
      {"====", ""},
      {"YQ==YWJj", "a"},
      {"\xC3\xA7\xC3\xA7", ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(texto::decodificarSenha(c.base64), c.senha) << c.base64;
}

TEST(SenhaBase64, EveryLatin1TextRoundTrips) {
  std::string todos;
  for (int cp = 1; cp <= 0xFF; ++cp) {
    if (cp < 0x80) {
      todos += static_cast<char>(cp);
    } else {
      todos += static_cast<char>(0xC0 | (cp >> 6));
      todos += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  EXPECT_EQ(texto::decodificarSenha(texto::codificarSenha(todos)), todos);
}
