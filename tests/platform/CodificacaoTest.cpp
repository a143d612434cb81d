// The legacy encodings the system converts, on every OS: what a declared name gives for each byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/Codificacao.h"

using namespace velto;
using platform::TCodificacaoUmByte;

TEST(Codificacao, SingleByteEncodingsGiveTheCodePointOfEachByte) {
  struct TCaso {
    std::string nome;
    std::vector<std::pair<unsigned, std::int32_t>> bytes;  // byte, code point (-1: undefined)
  };
  const std::vector<TCaso> casos = {
      {"ISO-8859-15", {{'A', 'A'}, {'<', '<'}, {0xA4, 0x20AC}, {0xBD, 0x0153}, {0xE7, 0xE7}}},
      {"iso-8859-15", {{0xA4, 0x20AC}}},
      {"latin9", {{0xA4, 0x20AC}}},
      {"windows-1252", {{'&', '&'}, {0x80, 0x20AC}, {0x93, 0x201C}, {0xA4, 0xA4}, {0xE3, 0xE3}}},
      {"CP1252", {{0x80, 0x20AC}}},
      {"windows-1251", {{0xCF, 0x041F}, {0xF0, 0x0440}}},
      {"KOI8-R", {{0xC1, 0x0430}}},
      {"ISO8859-2", {{0xB9, 0x0161}}},
      {"ASCII", {{'z', 'z'}, {0xE3, -1}}},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const TCodificacaoUmByte c = platform::codificacaoUmByte(caso.nome);
    ASSERT_EQ(c.tipo, TCodificacaoUmByte::TTipo::UmByte);
    for (const auto& [byte, codePoint] : caso.bytes) EXPECT_EQ(c.caracteres[byte], codePoint) << "byte " << byte;
  }
}

TEST(Codificacao, MultiByteAndUnknownNamesAreToldApart) {
  const std::vector<std::pair<std::string, TCodificacaoUmByte::TTipo>> casos = {
      {"Shift_JIS", TCodificacaoUmByte::TTipo::VariosBytes},
      {"GBK", TCodificacaoUmByte::TTipo::VariosBytes},
      {"EBCDIC-XYZ", TCodificacaoUmByte::TTipo::Desconhecida},
      {"", TCodificacaoUmByte::TTipo::Desconhecida},
      {"ISO-8859-15//TRANSLIT", TCodificacaoUmByte::TTipo::Desconhecida},
      {"CP0", TCodificacaoUmByte::TTipo::Desconhecida},
  };
  for (const auto& [nome, tipo] : casos) EXPECT_EQ(platform::codificacaoUmByte(nome).tipo, tipo) << nome;
}

// windows-1252 leaves five bytes undefined: Windows' code page reads each as the control character of the
// same value, glibc's iconv as no character (a configuration holding one is then refused, naming the byte).
TEST(Codificacao, BytesAnEncodingLeavesUndefinedAreTheSystemsToRead) {
  const bool windows = std::filesystem::path::preferred_separator == '\\';
  const TCodificacaoUmByte c = platform::codificacaoUmByte("windows-1252");
  for (const int byte : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
    EXPECT_EQ(c.caracteres[static_cast<std::size_t>(byte)], windows ? byte : -1) << "byte " << byte;
}
