/*
 * Tests for gravarArquivoAtomico: repeated writes replace the content, and a write into a missing
 * folder throws EGravacaoArquivo with the file's path in the message.
 */
#include <gtest/gtest.h>

#include "platform/TextoSistema.h"
#include "support/TestSupport.h"
#include "util/ArquivoAtomico.h"

using namespace velto;

TEST(ArquivoAtomico, ReplacesTheWholeContent) {
  test::TTempDir temp;
  const auto arquivo = temp / "estado.json";
  gravarArquivoAtomico(arquivo, "primeiro, mais longo");
  EXPECT_EQ(test::readFile(arquivo), "primeiro, mais longo");
  // The shorter second text after a longer first one shows the file is replaced whole, with no
  // leftover tail of the earlier content.
  gravarArquivoAtomico(arquivo, "segundo");
  EXPECT_EQ(test::readFile(arquivo), "segundo");
  gravarArquivoAtomico(arquivo, "");
  EXPECT_EQ(test::readFile(arquivo), "");
}

TEST(ArquivoAtomico, AFailureNamesTheFileAndLeavesNothingBehind) {
  test::TTempDir temp;
  // The parent folder "falta" is never created, so the write must fail.
  const auto arquivo = temp / "falta" / "estado.json";
  try {
    gravarArquivoAtomico(arquivo, "x");
    FAIL() << "written into a missing folder";
  } catch (const EGravacaoArquivo& e) {
    EXPECT_NE(std::string(e.what()).find("Não foi possível gravar o arquivo " + platform::utf8FromPath(arquivo) + ": "),
              std::string::npos)
        << e.what();
  }
  // Nothing at all is left in the test folder, not even the missing parent folder.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}
