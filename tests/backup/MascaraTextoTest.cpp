#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/MascaraTexto.h"
#include "support/TestSupport.h"

using namespace velto;

namespace {

const std::string kUsuario = "zuqtev8mlrcwbsy";

// Feeds `texto` split at the given points and returns what came out.
std::string emBlocos(const std::string& texto, const std::vector<size_t>& cortes, const std::string& alvo = kUsuario,
                     const std::string& subst = "Usuario Velto") {
  std::string saida;
  TMascaraStream m(alvo, subst, [&](std::string_view p) { saida.append(p); });
  size_t inicio = 0;
  for (size_t c : cortes) {
    m.escrever(std::string_view(texto).substr(inicio, c - inicio));
    inicio = c;
  }
  m.escrever(std::string_view(texto).substr(inicio));
  m.finalizar();
  return saida;
}

}  // namespace

TEST(MascaraTexto, ReplacesTheNameInAnyLetterCase) {
  struct Caso {
    std::string entrada, esperado;
  };
  const Caso casos[] = {
      {"user zuqtev8mlrcwbsy", "user Usuario Velto"},
      {"ZUQTEV8MLRCWBSY:", "Usuario Velto:"},
      {"ZuQtEv8MlRcWbSy zuqtev8mlrcwbsyzuqtev8mlrcwbsy", "Usuario Velto Usuario VeltoUsuario Velto"},
      {"zuqtev8mlrcwbs", "zuqtev8mlrcwbs"},  // one letter short is not the name
      {"zzuqtev8mlrcwbsyy", "zUsuario Veltoy"},
      {"", ""},
      {std::string("a\0zuqtev8mlrcwbsy\0b", 19), std::string("a\0Usuario Velto\0b", 17)},
      {"sem nome\r\n", "sem nome\r\n"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(mascararTexto(c.entrada, kUsuario, "Usuario Velto"), c.esperado);
    EXPECT_EQ(emBlocos(c.entrada, {}), c.esperado);
  }
}

TEST(MascaraTexto, FindsTheNameAcrossEveryPossibleBlockBoundary) {
  const std::string texto = "gbak: user ZUQTEV8mlrcwbsy is not defined; zuqtev8MLRCWBSY again\n";
  const std::string esperado = "gbak: user Usuario Velto is not defined; Usuario Velto again\n";
  // Every single split point, and every pair of split points.
  for (size_t i = 0; i <= texto.size(); ++i) {
    ASSERT_EQ(emBlocos(texto, {i}), esperado) << "split at " << i;
    for (size_t j = i; j <= texto.size(); ++j) ASSERT_EQ(emBlocos(texto, {i, j}), esperado) << i << "," << j;
  }
  // One byte at a time.
  std::vector<size_t> todos;
  for (size_t i = 1; i < texto.size(); ++i) todos.push_back(i);
  EXPECT_EQ(emBlocos(texto, todos), esperado);
}

TEST(MascaraTexto, HeldBackTailThatIsNotTheNameComesOutUnchanged) {
  // The text ends with a prefix of the name: it must be passed on at the end, not dropped.
  for (size_t n = 1; n < kUsuario.size(); ++n) {
    std::string texto = "fim " + kUsuario.substr(0, n);
    EXPECT_EQ(emBlocos(texto, {2}), texto);
  }
}

// What a block brings up to its last line end goes on with it, so a reader of the output (a tool log on disk
// while the tool runs) has every whole line; only an unfinished line's end waits for the next block.
TEST(MascaraTexto, EveryWholeLineOfABlockGoesOnAtOnce) {
  struct Caso {
    std::string bloco, antesDoFim;
  };
  const Caso casos[] = {
      {"gbak: writing zuqtev8\n", "gbak: writing zuqtev8\n"},  // the start of the name, then the line ends
      {"a\nb zuqtev8mlrcwbsy\n", "a\nb Usuario Velto\n"},
      // An unfinished line keeps its last 14 bytes back: they may begin the name the next block ends.
      {"a\nlinha longa sem fim: zuqtev8", "a\nlinha longa se"},
      {"a\nsem fim", "a\n"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.bloco);
    std::string saida;
    TMascaraStream m(kUsuario, "Usuario Velto", [&](std::string_view p) { saida.append(p); });
    m.escrever(caso.bloco);
    EXPECT_EQ(saida, caso.antesDoFim);
    m.finalizar();
    EXPECT_EQ(saida, mascararTexto(caso.bloco, kUsuario, "Usuario Velto"));
  }
}

TEST(MascaraTexto, EmptyNameMasksNothing) { EXPECT_EQ(emBlocos("qualquer texto", {3}, ""), "qualquer texto"); }

TEST(MascaraTexto, LargeBlocksPassThroughInFewPieces) {
  std::string grande(1 << 20, 'x');
  size_t pecas = 0, total = 0;
  TMascaraStream m(kUsuario, "Usuario Velto", [&](std::string_view p) {
    ++pecas;
    total += p.size();
  });
  for (int i = 0; i < 4; ++i) m.escrever(grande);
  m.finalizar();
  EXPECT_EQ(total, grande.size() * 4);
  EXPECT_LE(pecas, 9u);  // at most the seam and the rest of each block, and the held-back tail
}

TEST(MascaraTexto, FailureTextsAreFoundInAFileInAnyCaseAndAcrossReadBlocks) {
  test::TTempDir tmp;
  const std::vector<std::string> textos = {
      "ERROR:", "gbak:Database is not online due to failure to activate one or more indices."};
  struct Caso {
    std::string conteudo;
    bool achado;
  };
  const size_t bloco = 1 << 20;  // the reader's block size
  const Caso casos[] = {
      {"gbak: ERROR:Your user name and password are not defined.", true},
      {"gbak: error: lower case", true},
      {"Error : with a blank is no match", false},
      {"gbak:database is NOT online due to failure to activate one or more indices.", true},
      {"gbak:Database is not online due to failure to activate one or more indices", false},
      {"gbak:closing file, committing, and finishing.", false},
      {"", false},
      {std::string(bloco - 3, '.') + "erRor:", true},  // straddles the first block boundary
      {std::string(bloco - 20, '.') + "GBAK:Database is not online due to failure to activate one or more indices.",
       true},
      {std::string(2 * bloco, '.'), false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.conteudo.substr(c.conteudo.size() > 60 ? c.conteudo.size() - 60 : 0));
    test::writeFile(tmp / "log", c.conteudo);
    EXPECT_EQ(arquivoContemAlgum(tmp / "log", textos), c.achado);
  }
  EXPECT_THROW(arquivoContemAlgum(tmp / "nao-existe.log", textos), std::runtime_error);

  // Paths the tool echoes are no message of its own, in whatever block they fall.
  const std::vector<std::string> ecos = {"/bk/Terror: nightly/B.FBK", "localhost:/dados/ERROR:X.FDB"};
  const Caso comEcos[] = {
      {"gbak:creating file /bk/Terror: nightly/B.FBK\ngbak:closing file, committing, and finishing.", false},
      {"gbak:readied database localhost:/dados/ERROR:X.FDB for backup", false},
      {std::string(bloco - 10, '.') + "/bk/Terror: nightly/B.FBK", false},
      {"gbak: ERROR:I/O error for file \"/bk/Terror: nightly/B.FBK\"", true},
      {"/bk/Terror: nightly/B.FBKerror:", true},
  };
  for (const auto& c : comEcos) {
    SCOPED_TRACE(c.conteudo.substr(c.conteudo.size() > 60 ? c.conteudo.size() - 60 : 0));
    test::writeFile(tmp / "log", c.conteudo);
    EXPECT_EQ(arquivoContemAlgum(tmp / "log", textos, ecos), c.achado);
  }
}
