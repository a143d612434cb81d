/*
 * Drives the TValidaEmails dialog without showing it. Edit text is set through
 * edtTextoPropertiesChange, buttons are pressed through the click methods, and the tests read
 * button states, the status bar and the rows of cdsTextos. Each add stores the text cut to 200
 * characters with a Verificado of 1 or 0 from validarEmail, and the status bar counts valid and
 * invalid rows. Emails() joins the valid rows with ';' in list order. The table opens only on the
 * first add, so the checks cover the closed, the open-and-empty and the filled states.
 */
#include "forms/ValidaEmails.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto {
namespace {

// Status shown once the open table has no rows; a form that never added anything shows an empty
// status instead.
constexpr char kNenhum[] = "Nenhum email para verificar.";

// The same two steps a user takes: typing fills the edit, then Adicionar stores the text and
// clears the edit.
void adicionar(TValidaEmails& form, const std::string& texto) {
  form.edtTextoPropertiesChange(texto);
  form.btnAdicionarClick();
}

// Gives each row as "Email|Verificado". The Active() test in the loop condition makes the list
// empty while the table is still closed.
std::vector<std::string> linhas(const TValidaEmails& form) {
  std::vector<std::string> r;
  const auto& t = form.cdsTextos();
  for (int i = 0; t.Active() && i < t.RecordCount(); ++i)
    r.push_back(valorTexto(t.valorLinha(i, "Email"), "") + "|" + valorTexto(t.valorLinha(i, "Verificado"), ""));
  return r;
}

TEST(ValidaEmails, StartsWithEverythingOffAndNoList) {
  TValidaEmails form;
  EXPECT_EQ(form.inMinimoValidacao(), 0);
  EXPECT_FALSE(form.adicionarHabilitado());
  EXPECT_FALSE(form.removerHabilitado());
  EXPECT_FALSE(form.confirmarHabilitado());
  EXPECT_EQ(form.textoBarraStatus(), "");
  EXPECT_FALSE(form.cdsTextos().Active()) << "the table is created by the first add";
  EXPECT_EQ(form.Emails(), "");
  // Remove and row selection on a table never opened must do nothing, and the closing check shows
  // that neither creates the table.
  form.btnRemoverClick();  // nothing to remove: no effect
  form.selecionarLinha(0);
  EXPECT_FALSE(form.cdsTextos().Active());
}

// Adicionar is enabled only when the character count, not the byte count, is above minimo. With 5,
// five "é" (10 bytes) stay disabled and six enable it; with -1 even empty text enables it.
struct TCasoMinimo {
  int minimo;
  std::string texto;
  bool habilitado;
};

class MinimoValidacaoTest : public testing::TestWithParam<TCasoMinimo> {};

TEST_P(MinimoValidacaoTest, AdicionarNeedsMoreCharactersThanTheMinimum) {
  TValidaEmails form;
  form.setInMinimoValidacao(GetParam().minimo);
  form.edtTextoPropertiesChange(GetParam().texto);
  EXPECT_EQ(form.adicionarHabilitado(), GetParam().habilitado);
}

INSTANTIATE_TEST_SUITE_P(Casos, MinimoValidacaoTest,
                         testing::Values(TCasoMinimo{0, "", false}, TCasoMinimo{0, "a", true},
                                         TCasoMinimo{0, " ", true}, TCasoMinimo{5, "abcde", false},
                                         TCasoMinimo{5, "abcdef", true}, TCasoMinimo{5, "ééééé", false},
                                         TCasoMinimo{5, "éééééé", true}, TCasoMinimo{-1, "", true}));

TEST(ValidaEmails, EachAddRefreshesButtonsAndCountsWithTheStoredRow) {
  TValidaEmails form;
  form.edtTextoPropertiesChange("ana@empresa.com.br");
  EXPECT_TRUE(form.adicionarHabilitado());
  form.btnAdicionarClick();
  EXPECT_EQ(form.textoBarraStatus(), "Válidos: 1 / Inválidos: 0");
  EXPECT_TRUE(form.removerHabilitado());
  EXPECT_TRUE(form.confirmarHabilitado());
  EXPECT_EQ(form.texto(), "") << "the edit is cleared";
  EXPECT_FALSE(form.adicionarHabilitado()) << "and with it Adicionar";

  adicionar(form, "bruno@empresa.com");
  EXPECT_EQ(form.textoBarraStatus(), "Válidos: 2 / Inválidos: 0");
  adicionar(form, "carlos@empresa");
  EXPECT_EQ(form.textoBarraStatus(), "Válidos: 2 / Inválidos: 1");
  // Verificado holds 1 or 0, read back here as text through valorTexto.
  EXPECT_EQ(linhas(form),
            (std::vector<std::string>{"ana@empresa.com.br|1", "bruno@empresa.com|1", "carlos@empresa|0"}));
}

// Confirmar follows whether rows exist, not whether any of them is valid, so Emails() can be empty
// while it is enabled.
TEST(ValidaEmails, FirstAddOfAnInvalidAddressStillEnablesConfirmar) {
  TValidaEmails form;
  adicionar(form, "invalido");
  EXPECT_EQ(form.textoBarraStatus(), "Válidos: 0 / Inválidos: 1");
  EXPECT_TRUE(form.confirmarHabilitado());
  EXPECT_EQ(form.Emails(), "");
}

TEST(ValidaEmails, MovingBetweenRowsKeepsButtonsAndCounts) {
  TValidaEmails form;
  adicionar(form, "a@x.com");
  adicionar(form, "b");
  const std::string status = form.textoBarraStatus();
  for (int linha : {0, 1, 0}) {
    form.selecionarLinha(linha);
    // selecionarLinha takes a 0-based index while RecNo counts from 1, so row 0 is RecNo 1.
    EXPECT_EQ(form.cdsTextos().RecNo(), linha + 1);
    EXPECT_EQ(form.textoBarraStatus(), status);
    EXPECT_TRUE(form.removerHabilitado());
    EXPECT_TRUE(form.confirmarHabilitado());
  }
  // An index past the last row leaves the current row where it was.
  form.selecionarLinha(7);  // no such row: stays
  EXPECT_EQ(form.cdsTextos().RecNo(), 1);
}

TEST(ValidaEmails, RemoveDeletesTheCurrentRowAndRefreshes) {
  TValidaEmails form;
  adicionar(form, "a@x.com");
  adicionar(form, "b");
  adicionar(form, "c@x.com");
  // Index 1 is the invalid "b", so removing it leaves two valid rows and no invalid ones.
  form.selecionarLinha(1);
  form.btnRemoverClick();
  EXPECT_EQ(linhas(form), (std::vector<std::string>{"a@x.com|1", "c@x.com|1"}));
  EXPECT_EQ(form.textoBarraStatus(), "Válidos: 2 / Inválidos: 0");
  form.btnRemoverClick();
  form.btnRemoverClick();
  // After the last row goes the table stays open, so the status shows kNenhum rather than the
  // empty status of a fresh form.
  EXPECT_EQ(form.textoBarraStatus(), kNenhum);
  EXPECT_FALSE(form.removerHabilitado());
  EXPECT_FALSE(form.confirmarHabilitado());
  EXPECT_EQ(form.Emails(), "") << "open but empty";
  adicionar(form, "d@x.com");
  EXPECT_EQ(form.textoBarraStatus(), "Válidos: 1 / Inválidos: 0") << "adding after emptying";
}

TEST(ValidaEmails, DuplicatesAreKeptAndCounted) {
  TValidaEmails form;
  adicionar(form, "a@x.com");
  adicionar(form, "a@x.com");
  EXPECT_EQ(form.cdsTextos().RecordCount(), 2);
  EXPECT_EQ(form.textoBarraStatus(), "Válidos: 2 / Inválidos: 0");
  EXPECT_EQ(form.Emails(), "a@x.com;a@x.com");
}

struct TCasoEmails {
  std::vector<std::string> adicionados;
  std::string esperado;
};

class EmailsTest : public testing::TestWithParam<TCasoEmails> {};

TEST_P(EmailsTest, JoinsTheValidAddressesInListOrder) {
  TValidaEmails form;
  for (const auto& e : GetParam().adicionados) adicionar(form, e);
  EXPECT_EQ(form.Emails(), GetParam().esperado);
}

// Invalid rows are skipped wherever they stand (first, middle or last), and with no valid row the
// result is empty.
INSTANTIATE_TEST_SUITE_P(Casos, EmailsTest,
                         testing::Values(TCasoEmails{{"a@x.com", "invalido", "c@y.com.br"}, "a@x.com;c@y.com.br"},
                                         TCasoEmails{{"invalido", "a@x.com"}, "a@x.com"},
                                         TCasoEmails{{"a@x.com", "invalido"}, "a@x.com"},
                                         TCasoEmails{{"invalido", "tambem@invalido"}, ""},
                                         TCasoEmails{{" a@x.com"}, ""},  // stored as typed, blank included
                                         TCasoEmails{{"a@x.com"}, "a@x.com"}));

TEST(ValidaEmails, EmailsKeepsTheCurrentRowAndHoldsBackTheViews) {
  TValidaEmails form;
  for (const char* e : {"a@x.com", "b", "c@x.com"}) adicionar(form, e);
  form.selecionarLinha(1);
  int avisos = 0;
  // Counts notices to the views: walking the rows inside Emails() must send exactly one, after the
  // walk, and put RecNo back on row 2.
  form.cdsTextos().aoNotificarControles = [&] { ++avisos; };
  EXPECT_EQ(form.Emails(), "a@x.com;c@x.com");
  EXPECT_EQ(form.cdsTextos().RecNo(), 2);
  EXPECT_EQ(avisos, 1) << "one notice when the walk is over";
  EXPECT_FALSE(form.cdsTextos().ControlsDisabled());
  EXPECT_EQ(form.textoBarraStatus(), "Válidos: 2 / Inválidos: 1");
}

// 250 characters: the first 200 are stored, and those are what the pattern judges.
TEST(ValidaEmails, LongTextIsCutTo200CharactersBeforeItIsJudged) {
  const std::string validoAosDuzentos = std::string(192, 'a') + "@emp.com";  // exactly 200
  ASSERT_EQ(validoAosDuzentos.size(), 200U);
  TValidaEmails form;
  adicionar(form, validoAosDuzentos + std::string(50, '!'));
  // 194 'b', then "@emp.com", then 48 'm' make 250 characters. The first 200 end at "@emp.c",
  // whose one-letter last label makes the stored row invalid.
  adicionar(form, std::string(194, 'b') + "@emp.com" + std::string(48, 'm'));  // cut to "...@emp.c"
  EXPECT_EQ(linhas(form), (std::vector<std::string>{validoAosDuzentos + "|1", std::string(194, 'b') + "@emp.c|0"}));
  EXPECT_EQ(form.Emails(), validoAosDuzentos);
}

TEST(ValidaEmails, CharactersOutsideWindows1252AreStoredAsQuestionMarks) {
  TValidaEmails form;
  // U+0101 is outside Windows-1252 and is stored as '?', while "ã" is kept. Both rows are judged
  // invalid, the first for the '?' and the second for the accented letter.
  adicionar(form, "jo\u0101o@x.com");
  adicionar(form, "joão@x.com");
  EXPECT_EQ(linhas(form), (std::vector<std::string>{"jo?o@x.com|0", "joão@x.com|0"}));
}

}  // namespace
}  // namespace velto
