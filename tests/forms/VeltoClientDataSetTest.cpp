/*
 * Tests TVeltoClientDataSet, an in-memory table with named typed fields. It keeps a current row in
 * RecNo, counted from 1 and 0 when empty, and has an append state in which one new row is edited
 * until Post stores it. The fixture builds the table the email dialog uses and records each
 * BeforePost and AfterScroll call with the row count at that moment, so the tests can assert where
 * the hooks fall relative to storing. Further tests cover defaults, text cutting, the Sum
 * aggregate, deletion, walking, bookmarks, view notices and the errors raised on misuse.
 */
#include "forms/VeltoClientDataSet.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velto {
namespace {

using TEstado = TVeltoClientDataSet::TEstado;

// Wraps an int64 or a string in a TValor for assignments and comparisons.
TValor inteiro(std::int64_t n) { return TValor{n}; }
TValor texto(std::string s) { return TValor{std::move(s)}; }

// The dialog's table: "Email" (200 characters), "Verificado" (default 0), "AG_CORRETOS" = Sum(Verificado);
// every hook call is written down with the rows stored at that moment.
class VeltoClientDataSetTest : public testing::Test {
 protected:
  // Fields and aggregates must be added before CreateDataSet, since adding a field afterwards
  // throws. AggregatesActive must be true for AggregateValue to give a sum.
  void SetUp() override {
    tabela.adicionarCampo({"Email", TTipoCampo::Texto, 200, {}});
    tabela.adicionarCampo({"Verificado", TTipoCampo::Inteiro, 0, inteiro(0)});
    tabela.adicionarAgregado({"AG_CORRETOS", "Sum(Verificado)", true});
    tabela.AggregatesActive = true;
    // The recorded RecordCount shows whether the row being posted is already stored when the hook
    // runs.
    tabela.BeforePost = [this](TVeltoClientDataSet& t) {
      eventos.push_back("BeforePost rows=" + std::to_string(t.RecordCount()) +
                        " email=" + valorTexto(t.FieldValues("Email"), "null"));
    };
    tabela.AfterScroll = [this](TVeltoClientDataSet& t) {
      eventos.push_back("AfterScroll rows=" + std::to_string(t.RecordCount()) + " recno=" + std::to_string(t.RecNo()));
    };
  }

  // One full append; Post runs BeforePost before it stores the row.
  void adicionar(const std::string& email, std::int64_t verificado) {
    tabela.Append();
    tabela.setFieldValues("Email", texto(email));
    tabela.setFieldValues("Verificado", inteiro(verificado));
    tabela.Post();
  }

  // Reads rows by 0-based index through valorLinha, which records no AfterScroll.
  std::vector<std::string> emails() {
    std::vector<std::string> r;
    for (int i = 0; i < tabela.RecordCount(); ++i) r.push_back(valorTexto(tabela.valorLinha(i, "Email"), ""));
    return r;
  }

  TVeltoClientDataSet tabela;
  std::vector<std::string> eventos;
};

TEST_F(VeltoClientDataSetTest, AppendScrollsBeforeTheRowIsStoredAndPostDoesNotScroll) {
  tabela.CreateDataSet();
  EXPECT_TRUE(eventos.empty()) << "creating the table is no scroll";
  tabela.Append();
  EXPECT_EQ(tabela.State(), TEstado::Insercao);
  tabela.setFieldValues("Email", texto("a@x.com"));
  tabela.Post();
  tabela.Append();
  tabela.setFieldValues("Email", texto("b@x.com"));
  tabela.Post();
  // Append fires AfterScroll with RecNo already on the new row but the count unchanged, and
  // BeforePost still sees the old count. Post fires no scroll of its own.
  EXPECT_EQ(eventos, (std::vector<std::string>{"AfterScroll rows=0 recno=1", "BeforePost rows=0 email=a@x.com",
                                               "AfterScroll rows=1 recno=2", "BeforePost rows=1 email=b@x.com"}));
  EXPECT_EQ(tabela.State(), TEstado::Navegacao);
  EXPECT_EQ(tabela.RecNo(), 2) << "the stored row stays current";
}

TEST_F(VeltoClientDataSetTest, NewRowsTakeTheDefault) {
  tabela.CreateDataSet();
  tabela.Append();
  EXPECT_EQ(tabela.FieldValues("Verificado"), inteiro(0));
  EXPECT_TRUE(valorNulo(tabela.FieldValues("Email")));
}

TEST_F(VeltoClientDataSetTest, TextIsCutAndConvertedWhenAssignedSoBeforePostSeesItStored) {
  tabela.CreateDataSet();
  // 198 'a', then "ā" (outside Windows-1252), then "€" (inside it), then 50 'b'. The cut at 200
  // characters keeps 198 'a' plus "?€", and BeforePost already sees that stored form.
  const std::string longo = std::string(198, 'a') + "ā€" + std::string(50, 'b');
  tabela.Append();
  tabela.setFieldValues("Email", texto(longo));
  tabela.Post();
  const std::string guardado = std::string(198, 'a') + "?€";
  EXPECT_EQ(tabela.FieldValues("Email"), texto(guardado));
  EXPECT_EQ(eventos.back(), "BeforePost rows=0 email=" + guardado);
}

TEST_F(VeltoClientDataSetTest, AggregateIsNullWhileEmptyAndFollowsStoredRows) {
  EXPECT_TRUE(valorNulo(tabela.AggregateValue("AG_CORRETOS"))) << "closed";
  tabela.CreateDataSet();
  EXPECT_TRUE(valorNulo(tabela.AggregateValue("AG_CORRETOS"))) << "open and empty";
  adicionar("a", 1);
  tabela.Append();
  tabela.setFieldValues("Verificado", inteiro(1));
  // The sum covers stored rows only, so the 1 on the row still being appended is not in it.
  EXPECT_EQ(tabela.AggregateValue("AG_CORRETOS"), inteiro(1)) << "the row being appended is not counted";
  tabela.Post();
  adicionar("c", 0);
  // Rows "a", "b" and "c" hold 1, 1 and 0, which sum to 2; deleting "a" leaves 1.
  EXPECT_EQ(tabela.AggregateValue("AG_CORRETOS"), inteiro(2));
  tabela.First();
  tabela.Delete();
  EXPECT_EQ(tabela.AggregateValue("AG_CORRETOS"), inteiro(1));
  tabela.Delete();
  tabela.Delete();
  EXPECT_TRUE(valorNulo(tabela.AggregateValue("AG_CORRETOS"))) << "empty again";
  // With aggregates switched off the value stays null even once rows exist.
  tabela.AggregatesActive = false;
  adicionar("d", 1);
  EXPECT_TRUE(valorNulo(tabela.AggregateValue("AG_CORRETOS"))) << "aggregates switched off";
}

TEST_F(VeltoClientDataSetTest, DeleteMakesTheNextRowCurrentOrElseTheLastAndScrollsAfterwards) {
  tabela.CreateDataSet();
  for (const char* e : {"a", "b", "c", "d"}) adicionar(e, 1);
  // RecNo 2 is "b". Deleting it makes the next row "c" current at RecNo 2, and the single
  // AfterScroll comes after the removal, with the count already 3.
  tabela.setRecNo(2);
  eventos.clear();
  tabela.Delete();
  EXPECT_EQ(emails(), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(tabela.FieldValues("Email"), texto("c"));
  EXPECT_EQ(eventos, std::vector<std::string>{"AfterScroll rows=3 recno=2"});
  // RecNo 3 is the last row "d", so after it goes the new last row "c" is current.
  tabela.setRecNo(3);
  tabela.Delete();
  EXPECT_EQ(tabela.FieldValues("Email"), texto("c")) << "the last row went: the new last is current";
  tabela.Delete();
  tabela.Delete();
  // With no rows RecNo is 0 and field values read null, and a further Delete throws.
  EXPECT_EQ(tabela.RecNo(), 0);
  EXPECT_TRUE(valorNulo(tabela.FieldValues("Email")));
  EXPECT_EQ(eventos.back(), "AfterScroll rows=0 recno=0");
  EXPECT_THROW(tabela.Delete(), std::logic_error);
}

TEST_F(VeltoClientDataSetTest, WalkFromFirstToEof) {
  tabela.CreateDataSet();
  tabela.First();
  EXPECT_TRUE(tabela.Eof()) << "empty";
  for (const char* e : {"a", "b", "c"}) adicionar(e, 0);
  std::vector<std::string> vistos;
  for (tabela.First(); !tabela.Eof(); tabela.Next()) vistos.push_back(valorTexto(tabela.FieldValues("Email"), ""));
  EXPECT_EQ(vistos, (std::vector<std::string>{"a", "b", "c"}));
  // Next past the last row sets Eof but leaves RecNo on the last row, 3.
  EXPECT_EQ(tabela.RecNo(), 3);
}

TEST_F(VeltoClientDataSetTest, BookmarksFollowTheirRow) {
  tabela.CreateDataSet();
  for (const char* e : {"a", "b", "c"}) adicionar(e, 0);
  tabela.setRecNo(2);
  const auto marcaB = tabela.GetBookmark();
  tabela.First();
  tabela.Delete();
  adicionar("d", 0);
  eventos.clear();
  tabela.GotoBookmark(marcaB);
  EXPECT_EQ(tabela.FieldValues("Email"), texto("b"));
  // The bookmark follows row "b": after "a" is deleted and "d" added, "b" is row 1, and going
  // there fires one AfterScroll.
  EXPECT_EQ(tabela.RecNo(), 1);
  EXPECT_EQ(eventos, std::vector<std::string>{"AfterScroll rows=3 recno=1"});
  tabela.Delete();
  // Once its row is deleted the bookmark throws out_of_range, while a default-constructed bookmark
  // leaves the position unchanged.
  EXPECT_THROW(tabela.GotoBookmark(marcaB), std::out_of_range) << "the row is gone";
  const int antes = tabela.RecNo();
  tabela.GotoBookmark({});
  EXPECT_EQ(tabela.RecNo(), antes) << "the empty bookmark goes nowhere";
}

TEST_F(VeltoClientDataSetTest, AMoveStoresTheRowBeingAppended) {
  tabela.CreateDataSet();
  adicionar("a", 0);
  tabela.Append();
  tabela.setFieldValues("Email", texto("b"));
  // Moving while appending stores the new row first, so BeforePost runs just before the
  // AfterScroll of First.
  tabela.First();
  EXPECT_EQ(emails(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(eventos[eventos.size() - 2], "BeforePost rows=1 email=b");
}

TEST_F(VeltoClientDataSetTest, CancelAndDeleteWhileAppendingDropTheNewRow) {
  tabela.CreateDataSet();
  adicionar("a", 0);
  adicionar("b", 0);
  tabela.First();
  tabela.Append();
  tabela.Cancel();
  // Cancel drops the new row and returns to the row that was current before Append.
  EXPECT_EQ(tabela.RecNo(), 1) << "the row current before the append is current again";
  tabela.Append();
  // Delete while appending drops only the unstored new row, never a stored one.
  tabela.Delete();
  EXPECT_EQ(emails(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(tabela.State(), TEstado::Navegacao);
}

TEST_F(VeltoClientDataSetTest, AFailingBeforePostLeavesTheRowUnstored) {
  tabela.CreateDataSet();
  tabela.BeforePost = [](TVeltoClientDataSet&) { throw std::runtime_error("recusado"); };
  tabela.Append();
  EXPECT_THROW(tabela.Post(), std::runtime_error);
  // An exception from BeforePost passes out of Post and leaves the table appending with nothing
  // stored.
  EXPECT_EQ(tabela.State(), TEstado::Insercao);
  EXPECT_EQ(tabela.RecordCount(), 0);
}

TEST_F(VeltoClientDataSetTest, ControlsHearOfChangesUnlessDisabled) {
  int avisos = 0;
  tabela.aoNotificarControles = [&] { ++avisos; };
  tabela.CreateDataSet();
  adicionar("a", 1);
  adicionar("b", 0);
  EXPECT_GT(avisos, 0);
  avisos = 0;
  // DisableControls nests: each call needs its own EnableControls. Only the last enable sends a
  // single notice for all changes in between, and surplus enables send nothing.
  tabela.DisableControls();
  tabela.DisableControls();
  tabela.First();
  tabela.Next();
  tabela.Delete();
  tabela.EnableControls();
  EXPECT_EQ(avisos, 0) << "still disabled once";
  EXPECT_TRUE(tabela.ControlsDisabled());
  tabela.EnableControls();
  EXPECT_EQ(avisos, 1) << "one notice when enabled again";
  tabela.EnableControls();
  EXPECT_EQ(avisos, 1) << "an extra enable is harmless";
}

TEST_F(VeltoClientDataSetTest, MisuseIsRefused) {
  EXPECT_THROW(tabela.Append(), std::logic_error) << "closed";
  EXPECT_THROW(tabela.FieldValues("Email"), std::logic_error) << "closed";
  tabela.CreateDataSet();
  EXPECT_THROW(tabela.adicionarCampo({"Outro", TTipoCampo::Texto, 10, {}}), std::logic_error);
  EXPECT_THROW(tabela.setFieldValues("Email", texto("a")), std::logic_error) << "not appending";
  EXPECT_THROW(tabela.Post(), std::logic_error) << "not appending";
  tabela.Append();
  EXPECT_THROW(tabela.setFieldValues("Nada", texto("a")), std::invalid_argument);
  EXPECT_THROW(tabela.AggregateValue("Nada"), std::invalid_argument);
  tabela.Post();
  // With one stored row, RecNo 2 is out of range.
  EXPECT_THROW(tabela.setRecNo(2), std::out_of_range);
}

TEST(VeltoClientDataSet, OnlySumsOfIntegerFieldsAreAccepted) {
  // CreateDataSet checks each aggregate, and only Sum over an integer field parses. Other
  // functions, text fields, empty or unknown names, an empty expression and a missing parenthesis
  // throw invalid_argument.
  for (const char* expressao : {"Count(Verificado)", "Sum(Email)", "Sum()", "Sum(Nada)", "", "Sum(Verificado"}) {
    TVeltoClientDataSet tabela;
    tabela.adicionarCampo({"Email", TTipoCampo::Texto, 200, {}});
    tabela.adicionarCampo({"Verificado", TTipoCampo::Inteiro, 0, {}});
    tabela.adicionarAgregado({"AG", expressao, true});
    EXPECT_THROW(tabela.CreateDataSet(), std::invalid_argument) << expressao;
  }
  TVeltoClientDataSet tabela;
  tabela.adicionarCampo({"Verificado", TTipoCampo::Inteiro, 0, {}});
  // Blanks and letter case are ignored in the expression and in the name given to AggregateValue.
  tabela.adicionarAgregado({"AG", " sum( verificado ) ", true});
  tabela.AggregatesActive = true;
  tabela.CreateDataSet();
  tabela.Append();
  // The text "3" assigned to an integer field is stored as 3. This Verificado has no default, so
  // the next row keeps null.
  tabela.setFieldValues("Verificado", texto("3"));
  tabela.Post();
  tabela.Append();
  tabela.Post();  // null is left out of the sum
  EXPECT_EQ(tabela.AggregateValue("ag"), inteiro(3));
}

}  // namespace
}  // namespace velto
