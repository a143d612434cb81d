// What a replacement must never do, against the local Firebird server and the real gbak: lose a write that
// another connection committed during the pass, change the database's owner, or leave a cut-off swap
// unrepaired.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backup/ArquivosBanco.h"
#include "backup/ProcessBackup.h"
#include "backup/VeltoDataBase.h"
#include "platform/Platform.h"
#include "support/BancoRestaurado.h"
#include "support/TestSupport.h"

namespace velto {
struct TProcessBackupTestPeer {
  static void substituirBanco(TProcessBackup& job, const std::string& restaurado) { job.substituirBanco(restaurado); }
};
}  // namespace velto

namespace fs = std::filesystem;
using namespace velto;
namespace fb = velto::test::firebird;

namespace {

const std::string kHost = "127.0.0.1";
const std::string kDono = "VELTO_DONO";
const std::string kSenhaDono = "dono-123";
const std::string kRecusa =
    "(Erro): Falha ao substituir: O banco foi alterado durante o backup; a substituição perderia as alterações";

std::string banco(const fs::path& arquivo) { return kHost + ":" + arquivo.string(); }

std::unique_ptr<TVeltoDataBase> conectarSysdba(const fs::path& arquivo) {
  auto c = std::make_unique<TVeltoDataBase>();
  c->setDBName(banco(arquivo));
  c->DBParams() = {"user_name=SYSDBA", "password=" + fb::sysdbaPassword()};
  c->Open();
  return c;
}

std::string donoDe(const fs::path& arquivo) {
  return conectarSysdba(arquivo)->Consultar("SELECT MON$OWNER FROM MON$DATABASE").at(0).at(0);
}

// A live database with a table for the writer, and one job over it with restore and replacement.
struct TCenario {
  test::TTempDir servidor{true};
  test::TTempDir pastas;
  test::TTempDir temporaria;
  fs::path vivo = servidor / "EMPRESA.FDB";
  fs::path copiaSeguranca = servidor / "EMPRESA.fdb.ant";
  std::shared_ptr<test::TRecordingLog> linhas = std::make_shared<test::TRecordingLog>();
  std::shared_ptr<test::TRecordingAddLogBackup> relatorios = std::make_shared<test::TRecordingAddLogBackup>();

  explicit TCenario(const std::string& dono = "") {
    if (!dono.empty()) fb::createUser(dono, kSenhaDono);
    fb::createDatabase(vivo, "antigo", dono, dono.empty() ? "" : kSenhaDono);
    EXPECT_TRUE(conectarSysdba(vivo)->Execute("CREATE TABLE ESCRITAS (ID INTEGER)"));
  }

  std::unique_ptr<TProcessBackup> job(std::shared_ptr<IArquivosBanco> arquivosBanco = nullptr) {
    TAmbienteJob ambiente;
    ambiente.pastaTemporaria = temporaria.path();
    ambiente.arquivosBanco = std::move(arquivosBanco);
    return std::make_unique<TProcessBackup>(linhas, relatorios, kHost, vivo.string(), (pastas / "bkp").string(),
                                            (pastas / "log").string(), "BKP_", "FBK", "/usr/bin/gbak",
                                            "/usr/bin/gfix", 5, false, true, true,
                                            TCredenciaisManutencao{fb::kMaintenanceUser, fb::kMaintenancePassword},
                                            ambiente);
  }

  bool substituiu() const {
    const auto r = relatorios->reports();
    return std::any_of(r.begin(), r.end(), [](const std::string& s) { return s.rfind("SUBSTITUIR_SUCCESS|", 0) == 0; });
  }
};

// Other users of the live database while a pass runs, each on connections of its own that come back when
// the pass ends them.
class TTrafego {
 public:
  enum class TTipo { nenhum, leitura, escrita };
  TTrafego(TTipo tipo, const fs::path& vivo) : FTipo(tipo), FVivo(vivo) {
    if (tipo != TTipo::nenhum) FThread = std::thread([this] { executar(); });
  }
  ~TTrafego() { parar(); }
  void parar() {
    FParar = true;
    if (FThread.joinable()) FThread.join();
  }
  // The ids whose COMMIT succeeded.
  const std::vector<int>& confirmados() const { return FConfirmados; }
  int operacoes() const { return FOperacoes; }

 private:
  void executar() {
    std::unique_ptr<TVeltoDataBase> c;
    for (int id = 1; !FParar; ++id) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      try {
        if (!c || !c->Connected()) c = conectarSysdba(FVivo);
      } catch (const std::exception&) {
        continue;  // cut off or kept out for a moment
      }
      if (FTipo == TTipo::escrita) {
        if (c->Execute("INSERT INTO ESCRITAS VALUES (" + std::to_string(id) + ")")) {
          FConfirmados.push_back(id);
          ++FOperacoes;
        } else {
          c.reset();
        }
      } else {
        try {
          c->Consultar("SELECT COUNT(*) FROM MARKER");
          ++FOperacoes;
        } catch (const std::exception&) {
          // A reader that comes back while the server is still letting the file go keeps it held, and the
          // swap is then refused (safely) after its wait; how long the server needs depends on the machine's
          // load. This reader stays away for the rest of the pass, so the case shows the replacement itself;
          // the writer, who comes back at once, shows that a swap is never made under someone's feet.
          c.reset();
          while (!FParar) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
    }
  }

  TTipo FTipo;
  fs::path FVivo;
  std::atomic<bool> FParar{false};
  std::vector<int> FConfirmados;
  int FOperacoes = 0;
  std::thread FThread;
};

TEST(SubstituicaoSegura, AWriteCommittedDuringThePassIsNeverLostAndAnUnchangedDatabaseIsReplaced) {
  using T = TTrafego::TTipo;
  struct TCaso {
    std::string nome;
    T trafego;
    bool substitui;
  };
  const TCaso casos[] = {
      {"ninguem usa o banco", T::nenhum, true},
      {"outro usuario so le", T::leitura, true},
      {"outro usuario grava o tempo todo", T::escrita, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TCenario c;
    TTrafego trafego(caso.trafego, c.vivo);
    c.job()->executarTarefa();
    trafego.parar();
    if (caso.trafego != T::nenhum) {
      EXPECT_GT(trafego.operacoes(), 0);
    }

    EXPECT_EQ(c.substituiu(), caso.substitui) << ::testing::PrintToString(c.linhas->lines());
    const auto linhas = c.linhas->lines();
    // A refusal normally names the change. On a loaded machine a writer that reconnects at once can also keep
    // the server from letting the file go in time, which refuses the swap as well; either way nothing is lost.
    const auto recusas = std::count_if(linhas.begin(), linhas.end(), [](const std::string& l) {
      return l.rfind("(Erro): Falha ao substituir: ", 0) == 0;
    });
    EXPECT_EQ(recusas, caso.substitui ? 0 : 1) << ::testing::PrintToString(linhas);
    if (caso.substitui) {
      EXPECT_EQ(std::count(linhas.begin(), linhas.end(), kRecusa), 0);
    }
    EXPECT_EQ(fs::exists(c.copiaSeguranca), caso.substitui);
    // Backup and its log stay as after any pass; the refusal touches nothing else.
    EXPECT_EQ(test::fileNamesIn(c.pastas / "bkp").size(), 1u);

    std::set<int> noBanco;
    for (const auto& linha : conectarSysdba(c.vivo)->Consultar("SELECT ID FROM ESCRITAS"))
      noBanco.insert(std::stoi(linha.at(0)));
    for (int id : trafego.confirmados()) EXPECT_TRUE(noBanco.count(id)) << "committed row " << id << " lost";
    EXPECT_EQ(fb::readMarker(banco(c.vivo)), "antigo");
    EXPECT_TRUE(test::fileNamesIn(c.temporaria.path()).empty());
  }
}

// The real file operations, with one row committed by another connection while the restored copy is staged:
// after the backup and the test restore, just before the other attachments are ended.
class TGravaAoPrepararCopia : public IArquivosBanco {
 public:
  explicit TGravaAoPrepararCopia(fs::path vivo) : FVivo(std::move(vivo)) {}
  fs::path copiarParaTemporario(const fs::path& origem, const fs::path& modelo) override {
    gravou = conectarSysdba(FVivo)->Execute("INSERT INTO ESCRITAS VALUES (42)");
    return FReal.copiarParaTemporario(origem, modelo);
  }
  std::unique_ptr<ITravaArquivo> travarExclusivo(const fs::path& arquivo, std::chrono::milliseconds espera) override {
    return FReal.travarExclusivo(arquivo, espera);
  }
  void renomear(const fs::path& de, const fs::path& para) override { FReal.renomear(de, para); }
  void trocar(const fs::path& a, const fs::path& b) override { FReal.trocar(a, b); }
  void remover(const fs::path& arquivo) noexcept override { FReal.remover(arquivo); }
  bool gravou = false;

 private:
  fs::path FVivo;
  TArquivosBanco FReal;
};

TEST(SubstituicaoSegura, ARowCommittedAfterTheBackupRefusesTheSwapSayingTheDatabaseChanged) {
  TCenario c;
  auto arquivos = std::make_shared<TGravaAoPrepararCopia>(c.vivo);
  c.job(arquivos)->executarTarefa();
  ASSERT_TRUE(arquivos->gravou);

  EXPECT_FALSE(c.substituiu());
  const auto linhas = c.linhas->lines();
  EXPECT_EQ(std::count(linhas.begin(), linhas.end(), kRecusa), 1) << ::testing::PrintToString(linhas);
  const auto r = c.relatorios->reports();
  EXPECT_TRUE(std::any_of(r.begin(), r.end(), [](const std::string& s) { return s.rfind("SUBSTITUIR_FAIL|", 0) == 0; }));
  // The live database is the one in use, with the row; nothing was staged or set aside.
  EXPECT_EQ(conectarSysdba(c.vivo)->Consultar("SELECT ID FROM ESCRITAS WHERE ID = 42").size(), 1u);
  EXPECT_FALSE(fs::exists(c.copiaSeguranca));
  EXPECT_EQ(test::fileNamesIn(c.servidor.path()).size(), 1u);
  EXPECT_EQ(test::fileNamesIn(c.pastas / "bkp").size(), 1u);
}

TEST(SubstituicaoSegura, TheReplacedDatabaseKeepsItsOwner) {
  TCenario c(kDono);
  ASSERT_EQ(donoDe(c.vivo), kDono);
  c.job()->executarTarefa();
  ASSERT_TRUE(c.substituiu()) << ::testing::PrintToString(c.linhas->lines());
  EXPECT_EQ(donoDe(c.vivo), kDono);
  EXPECT_EQ(donoDe(c.copiaSeguranca), kDono);
  // The owner still works on it as before.
  TVeltoDataBase dono;
  dono.setDBName(banco(c.vivo));
  dono.DBParams() = {"user_name=" + kDono, "password=" + kSenhaDono};
  dono.Open();
  EXPECT_TRUE(dono.Execute("INSERT INTO ESCRITAS VALUES (1)"));
}

TEST(SubstituicaoSegura, ARestoredCopyOfAnotherOwnerIsNotSwappedIn) {
  TCenario c(kDono);
  const fs::path restaurado = c.temporaria / "restaurado.fdb";
  fb::criarBancoRestaurado(restaurado, "novo");  // restored as SYSDBA
  auto job = c.job();
  try {
    TProcessBackupTestPeer::substituirBanco(*job, restaurado.string());
    ADD_FAILURE() << "the swap happened";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("mudaria o dono do banco"), std::string::npos) << e.what();
  }
  EXPECT_EQ(c.relatorios->reports().back(), "SUBSTITUIR_FAIL|Falha na substituição do banco: " + banco(c.vivo));
  EXPECT_EQ(fb::readMarker(banco(c.vivo)), "antigo");
  EXPECT_EQ(donoDe(c.vivo), kDono);
  EXPECT_EQ(test::fileNamesIn(c.servidor.path()), (std::set<std::string>{"EMPRESA.FDB"}));
}

// What a swap cut off at each of its steps leaves on disk, made with the same file operations.
TEST(SubstituicaoSegura, TheNextStartRepairsASwapCutOffAtAnyStep) {
  enum class TPasso { copiando, preparado, trocado };
  struct TCaso {
    std::string nome;
    TPasso passo;
    std::string markerVivo;
    bool copiaSeguranca;
    std::string linha;
  };
  const TCaso casos[] = {
      {"durante a copia", TPasso::copiando, "antigo", false,
       "(Info): Removida a cópia provisória de uma substituição interrompida: "},
      {"antes da troca", TPasso::preparado, "antigo", false, "(Info): Substituição interrompida desfeita: "},
      {"depois da troca", TPasso::trocado, "novo", true, "(Info): Substituição interrompida concluída: "},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TCenario c;
    // In a restore folder as the job makes one; the next start removes it with what it holds.
    std::error_code ec;
    const fs::path pastaRestauracao = platform::createPrivateDir(c.temporaria.path(), "BKP_EMPRESA_restauracao.", ec);
    ASSERT_FALSE(ec) << ec.message();
    const fs::path restaurado = pastaRestauracao / "BKP_EMPRESA_20170724_1530.fdb";
    fb::criarBancoRestaurado(restaurado, "novo");
    TArquivosBanco arquivos;
    fs::path provisorio = arquivos.copiarParaTemporario(restaurado, c.vivo);
    if (caso.passo != TPasso::copiando) {
      const fs::path troca =
          c.vivo.string() + "." + std::to_string(platform::fileVersion(provisorio)->inode) + ".troca";
      arquivos.renomear(provisorio, troca);
      if (caso.passo == TPasso::trocado) arquivos.trocar(troca, c.vivo);
    }

    auto job = c.job();
    job->recuperarPasseInterrompido();

    EXPECT_EQ(fb::readMarker(banco(c.vivo)), caso.markerVivo);
    EXPECT_EQ(fs::exists(c.copiaSeguranca), caso.copiaSeguranca);
    if (caso.copiaSeguranca) {
      EXPECT_EQ(fb::readMarker(banco(c.copiaSeguranca)), "antigo");
    }
    EXPECT_EQ(test::fileNamesIn(c.servidor.path()).size(), caso.copiaSeguranca ? 2u : 1u)
        << ::testing::PrintToString(test::fileNamesIn(c.servidor.path()));
    EXPECT_TRUE(test::fileNamesIn(c.temporaria.path()).empty()) << "the restored copy of the cut-off job stays";
    const auto linhas = c.linhas->lines();
    EXPECT_TRUE(std::any_of(linhas.begin(), linhas.end(),
                            [&](const std::string& l) { return l.rfind(caso.linha, 0) == 0; }))
        << ::testing::PrintToString(linhas);
  }
}

}  // namespace
