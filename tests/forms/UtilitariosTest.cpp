/*
 * Tests three helpers. validarEmail must accept a text only when the whole of it matches its
 * address pattern. valorInteiro and valorTexto read a TValor that may be null, an int64 or a
 * string. The email cases are data rows run through one parameterized check and split into a
 * Validos and an Invalidos instantiation. Each row carries a reason that PrintTo shows when a row
 * fails.
 */
#include "forms/Utilitarios.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace velto {
namespace {

// One email case: the text, whether validarEmail must accept it, and a short reason used only in
// failure messages.
struct TCasoEmail {
  const char* texto;
  bool valido;
  const char* porque;
};

// gtest finds this overload by argument-dependent lookup, because it is in the same namespace as
// TCasoEmail. Failures then print the address and its reason instead of raw bytes.
void PrintTo(const TCasoEmail& c, std::ostream* os) { *os << '"' << c.texto << "\" (" << c.porque << ')'; }

class ValidarEmailTest : public testing::TestWithParam<TCasoEmail> {};

TEST_P(ValidarEmailTest, JudgesTheWholeText) { EXPECT_EQ(validarEmail(GetParam().texto), GetParam().valido); }

// The accepted rows allow '+', '_' and '-' in the run before the first dot, any letter case, and
// digits in all labels but the last.
INSTANTIATE_TEST_SUITE_P(
    Validos, ValidarEmailTest,
    testing::Values(TCasoEmail{"joao.silva@empresa.com", true, "second word after a dot"},
                    TCasoEmail{"joao+vendas@empresa.com", true, "plus in the first run"},
                    TCasoEmail{"a+b+c@empresa.com", true, "several plus signs in the first run"},
                    TCasoEmail{"Joao.Silva@Empresa.COM", true, "upper case anywhere"},
                    TCasoEmail{"JOAO@EMPRESA.COM.BR", true, "all upper case"},
                    TCasoEmail{"jo_ao-s@empresa.com", true, "underscore and hyphen before the at sign"},
                    TCasoEmail{"joao.s_i-x@empresa.com", true, "underscore and hyphen after a dot"},
                    TCasoEmail{"-_@empresa.com", true, "first run of hyphen and underscore only"},
                    TCasoEmail{"joao@minha-empresa.com", true, "hyphen in the first domain label"},
                    TCasoEmail{"joao@mail.empresa.com.br", true, "several labels ending in two letters"},
                    TCasoEmail{"joao@mail1.x2.br", true, "digits in the middle labels"},
                    TCasoEmail{"1@2.co", true, "digits before and after the at sign"}));

// The rejected rows pin the edges of the pattern. The last domain label must be two or more
// letters. A hyphen is accepted only in the first domain label. A dot may not start, end or
// double, and '+' may not follow a dot. Blanks, line feeds, accents and other punctuation reject
// the text even at its ends. A valid address on a second line still fails, so the match is not per
// line.
INSTANTIATE_TEST_SUITE_P(Invalidos, ValidarEmailTest,
                         testing::Values(TCasoEmail{"joao@empresa", false, "a single domain label"},
                                         TCasoEmail{"joao@empresa.c", false, "last label of one letter"},
                                         TCasoEmail{"joao@empresa.123", false, "last label of digits"},
                                         TCasoEmail{"joao@empresa.c0m", false, "last label with a digit"},
                                         TCasoEmail{"joao@empresa.minha-casa.com", false,
                                                    "hyphen in a later domain label"},
                                         TCasoEmail{"joao@empresa.com-br", false, "hyphen in the last label"},
                                         TCasoEmail{"joao.+vendas@empresa.com", false, "plus right after a dot"},
                                         TCasoEmail{".joao@empresa.com", false, "leading dot"},
                                         TCasoEmail{"joao..silva@empresa.com", false, "two dots in a row"},
                                         TCasoEmail{"joao.@empresa.com", false, "dot right before the at sign"},
                                         TCasoEmail{"joao@@empresa.com", false, "two at signs together"},
                                         TCasoEmail{"joao@silva@empresa.com", false, "two at signs apart"},
                                         TCasoEmail{"joão@empresa.com", false, "accented letter before the at sign"},
                                         TCasoEmail{"joao@empresá.com", false, "accented letter after the at sign"},
                                         TCasoEmail{"joao silva@empresa.com", false, "blank inside"},
                                         TCasoEmail{" joao@empresa.com", false, "leading blank"},
                                         TCasoEmail{"joao@empresa.com ", false, "trailing blank"},
                                         TCasoEmail{"joao@empresa.com\n", false, "trailing line feed"},
                                         TCasoEmail{"x\njoao@empresa.com", false, "a valid address on a second line"},
                                         TCasoEmail{"jo\\ao@empresa.com", false, "backslash is not in the first run"},
                                         TCasoEmail{"jo,ao@empresa.com", false, "comma is not in the first run"},
                                         TCasoEmail{"jo*ao@empresa.com", false, "asterisk is not in the first run"},
                                         TCasoEmail{"joao@.com", false, "empty first domain label"},
                                         TCasoEmail{"joao@empresa..com", false, "empty middle label"},
                                         TCasoEmail{"joao@empresa.com.", false, "trailing dot"},
                                         TCasoEmail{"@empresa.com", false, "nothing before the at sign"},
                                         TCasoEmail{"", false, "empty text"}));

// The explicit length of 18 keeps the NUL and the 'x' after it in the string. Built from the
// literal alone, the string would stop at the NUL and hold a valid address.
TEST(ValidarEmail, ANulInsideTheTextIsPartOfIt) { EXPECT_FALSE(validarEmail(std::string("joao@empresa.com\0x", 18))); }

// A default TValor is null and reads as 0; string values are parsed as signed decimal integers.
TEST(ValorInteiro, NullIsZeroAndValuesConvert) {
  EXPECT_EQ(valorInteiro(TValor{}), 0);
  EXPECT_EQ(valorInteiro(TValor{std::int64_t{7}}), 7);
  EXPECT_EQ(valorInteiro(TValor{std::int64_t{-3}}), -3);
  EXPECT_EQ(valorInteiro(TValor{std::string("42")}), 42);
  EXPECT_EQ(valorInteiro(TValor{std::string("-5")}), -5);
}

// Parsing is strict: an empty text, trailing letters and a leading blank all throw
// invalid_argument. A number too large for the result throws out_of_range, whether it comes as the
// text 99999999999 or as the int64 2^40.
TEST(ValorInteiro, TextThatIsNoIntegerOrOutOfRangeThrows) {
  EXPECT_THROW(valorInteiro(TValor{std::string("")}), std::invalid_argument);
  EXPECT_THROW(valorInteiro(TValor{std::string("4a")}), std::invalid_argument);
  EXPECT_THROW(valorInteiro(TValor{std::string(" 4")}), std::invalid_argument);
  EXPECT_THROW(valorInteiro(TValor{std::string("99999999999")}), std::out_of_range);
  EXPECT_THROW(valorInteiro(TValor{std::int64_t{1} << 40}), std::out_of_range);
}

// Only null gives the default. An empty string is a value and comes back empty, and an integer
// comes back as its decimal text.
TEST(ValorTexto, NullGivesTheDefault) {
  EXPECT_EQ(valorTexto(TValor{}, ""), "");
  EXPECT_EQ(valorTexto(TValor{}, "nada"), "nada");
  EXPECT_EQ(valorTexto(TValor{std::int64_t{2}}, "nada"), "2");
  EXPECT_EQ(valorTexto(TValor{std::string("")}, "nada"), "");
  EXPECT_EQ(valorTexto(TValor{std::string("texto")}, "nada"), "texto");
}

}  // namespace
}  // namespace velto
