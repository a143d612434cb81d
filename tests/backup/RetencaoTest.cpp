#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "backup/ArquivosBackup.h"
#include "backup/Retencao.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velto;

namespace {

using Relogio = std::chrono::system_clock;
const Relogio::time_point kBase = Relogio::from_time_t(1500000000);

std::vector<TArquivo> arquivos(const std::vector<std::pair<std::string, std::chrono::milliseconds>>& lista) {
  std::vector<TArquivo> r;
  for (const auto& [nome, idade] : lista) r.push_back({nome, kBase + idade});
  return r;
}

std::vector<std::string> nomes(const std::vector<TArquivo>& lista) {
  std::vector<std::string> r;
  for (const auto& a : lista) r.push_back(a.nome.string());
  return r;
}

}  // namespace

TEST(Retencao, KeepsTheNewestByCreationTimeWhateverTheNamesSay) {
  struct Caso {
    const char* nome;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> arquivos;
    int quantidade;
    std::vector<std::string> excluir;  // in deletion order
    std::vector<std::string> manter;   // newest first
    std::vector<std::string> daPassagem = {};
  };
  const Caso casos[] = {
      {"five kept, count 5",
       {{"a", 1ms}, {"b", 2ms}, {"c", 3ms}, {"d", 4ms}, {"e", 5ms}},
       5,
       {},
       {"e", "d", "c", "b", "a"}},
      // The name with the newest time stamp is the oldest file: it goes.
      {"sixth oldest goes",
       {{"B_20990101_0000.FBK", 0ms},
        {"B_20170101_0000.FBK", 10ms},
        {"B_20170102_0000.FBK", 20ms},
        {"B_20170103_0000.FBK", 30ms},
        {"B_20170104_0000.FBK", 40ms},
        {"B_20170105_0000.FBK", 50ms}},
       5,
       {"B_20990101_0000.FBK"},
       {"B_20170105_0000.FBK", "B_20170104_0000.FBK", "B_20170103_0000.FBK", "B_20170102_0000.FBK",
        "B_20170101_0000.FBK"}},
      // An invalid count keeps the newest file, never none.
      {"count 0 keeps the newest", {{"b", 2ms}, {"a", 1ms}, {"c", 3ms}}, 0, {"a", "b"}, {"c"}},
      {"negative count keeps the newest", {{"a", 1ms}, {"b", 2ms}}, -3, {"a"}, {"b"}},
      {"count 0, one file", {{"a", 1ms}}, 0, {}, {"a"}},
      {"fewer than the count", {{"a", 1ms}}, 5, {}, {"a"}},
      {"empty folder", {}, 5, {}, {}},
      {"empty folder, count 0", {}, 0, {}, {}},
      {"several deleted oldest first", {{"d", 4ms}, {"a", 1ms}, {"c", 3ms}, {"b", 2ms}}, 1, {"a", "b", "c"}, {"d"}},
      // Times in the same millisecond are equal; the name then decides so the result is stable.
      {"same millisecond", {{"y", 1ms}, {"x", 1ms}, {"z", 0ms}}, 1, {"z", "x"}, {"y"}},
      // The pass's own files stay whatever the count and whatever their times (a clock set back, a file
      // someone dropped in later), and count among the kept ones.
      {"pass file older than the newest",
       {{"a", 1ms}, {"novo", 2ms}, {"alheio", 3ms}},
       1,
       {"a"},
       {"alheio", "novo"},
       {"novo"}},
      {"pass files within the count",
       {{"a", 1ms}, {"b", 2ms}, {"n1", 3ms}, {"n2", 4ms}},
       2,
       {"a", "b"},
       {"n2", "n1"},
       {"n1", "n2"}},
      {"pass files beyond the count, count 0",
       {{"a", 1ms}, {"n1", 2ms}, {"n2", 3ms}},
       0,
       {"a"},
       {"n2", "n1"},
       {"n1", "n2"}},
      // Files the pass meant to make but did not (an archive when nothing was compressed) change nothing.
      {"pass file that is not there", {{"a", 1ms}, {"b", 2ms}}, 1, {"a"}, {"b"}, {"c"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TArquivosDaPassagem daPassagem(c.daPassagem.begin(), c.daPassagem.end());
    TSelecaoRetencao s = selecionarRetencao(arquivos(c.arquivos), c.quantidade, daPassagem);
    EXPECT_EQ(nomes(s.excluir), c.excluir);
    EXPECT_EQ(nomes(s.manter), c.manter);
  }
  // Sub-millisecond differences do not count.
  std::vector<TArquivo> quase = {{"b", kBase + 100us}, {"a", kBase + 900us}};
  EXPECT_EQ(nomes(selecionarRetencao(quase, 1).excluir), std::vector<std::string>{"a"});
  // The pass names its files from the configured folder, which may be spelt otherwise than the listing.
  std::vector<TArquivo> listados = {{"/bk/BKP_1.FBK", kBase}, {"/bk/BKP_2.FBK", kBase + 1ms}};
  EXPECT_TRUE(selecionarRetencao(listados, 1, {"/bk//./BKP_1.FBK"}).excluir.empty());
}

TEST(Retencao, OnlyAPositiveCountIsValid) {
  for (int q : {1, 5, 2147483647}) EXPECT_TRUE(quantidadeRetencaoValida(q)) << q;
  for (int q : {0, -1, -2147483647 - 1}) EXPECT_FALSE(quantidadeRetencaoValida(q)) << q;
}

TEST(Retencao, MaskMatchesWildcardsWithoutRegardToCase) {
  struct Caso {
    const char* nome;
    const char* mascara;
    bool casa;
  };
  const Caso casos[] = {
      {"BKP_EMPRESA_20170724_1530.FBK", "BKP_*.FBK", true},
      {"bkp_empresa_20170724_1530.fbk", "BKP_*.FBK", true},
      {"BKP_.FBK", "BKP_*.FBK", true},  // "*" may be empty
      {"BKP_EMPRESA.FBK.parcial", "BKP_*.FBK", false},
      {"XBKP_EMPRESA.FBK", "BKP_*.FBK", false},
      {"BKP_A.FBK.FBK", "BKP_*.FBK", true},
      {"EMPRESA_20170724_1530.FDB", "*.FDB", true},
      {"qualquer.fdb", "*.FDB", true},
      {"a.zip", "*.log", false},
      {"BKP_x_RESTORE.log", "BKP_*.log", true},
      {"ab", "a?", true},
      {"a", "a?", false},
      {"aé", "a?", true},  // one character, two bytes
      {"abc", "a*c*", true},
      {"a.b.c", "*.*.*", true},
      {"", "*", true},
      {"", "?", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*c", false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(correspondeMascara(c.nome, c.mascara), c.casa) << c.nome << " ~ " << c.mascara;
  }
}

TEST(Retencao, ListsMatchingRegularFilesDirectlyInTheFolderWithCreationOrder) {
  test::TTempDir tmp;
  // Created in this order, so creation times rise; names deliberately in the opposite order.
  const std::vector<std::string> criados = {"BKP_6.FBK", "BKP_5.fbk", "BKP_4.FBK",
                                            "BKP_3.FBK", "BKP_2.FBK", "BKP_1.FBK"};
  for (const auto& n : criados) {
    test::writeFile(tmp / n, n);
    std::this_thread::sleep_for(15ms);
  }
  fs::create_directory(tmp / "BKP_pasta.FBK");
  fs::create_directory(tmp / "sub");
  test::writeFile(tmp / "sub" / "BKP_0.FBK", "na subpasta");
  // A link is no backup of its own; where the account may not make links (Windows) there is none.
  std::error_code semLink;
  fs::create_symlink(tmp / "BKP_1.FBK", tmp / "BKP_link.FBK", semLink);
  test::writeFile(tmp / "BKP_9.zip", "outra extensao");
  test::writeFile(tmp / "OUTRO_9.FBK", "outro prefixo");

  std::vector<TArquivo> achados = listarArquivos(tmp.path(), "BKP_*.FBK");
  std::vector<std::string> n;
  for (const auto& a : achados) n.push_back(a.nome.filename().string());
  std::sort(n.begin(), n.end());
  EXPECT_EQ(n,
            (std::vector<std::string>{"BKP_1.FBK", "BKP_2.FBK", "BKP_3.FBK", "BKP_4.FBK", "BKP_5.fbk", "BKP_6.FBK"}));

  TSelecaoRetencao s = selecionarRetencao(achados, 5);
  ASSERT_EQ(s.excluir.size(), 1u);
  EXPECT_EQ(s.excluir[0].nome, tmp / "BKP_6.FBK");
  EXPECT_EQ(s.excluir[0].nome.parent_path(), tmp.path());

  EXPECT_THROW(listarArquivos(tmp / "nao-existe", "*"), std::exception);
}

TEST(Retencao, DeletingAMissingFileIsNoError) {
  test::TTempDir tmp;
  EXPECT_NO_THROW(excluirArquivo(tmp / "nao-existe"));
  test::writeFile(tmp / "f", "x");
  EXPECT_NO_THROW(excluirArquivo(tmp / "f"));
  EXPECT_FALSE(fs::exists(tmp / "f"));
  // A non-empty folder cannot be deleted as a file; that failure is ignored, not an error.
  fs::create_directories(tmp / "d" / "e");
  EXPECT_NO_THROW(excluirArquivo(tmp / "d"));
}
