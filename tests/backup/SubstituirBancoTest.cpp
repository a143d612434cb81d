// Replacement of the live database against the local Firebird server.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "JobTeste.h"
#include "backup/ArquivosBanco.h"
#include "backup/PassoSubstituicao.h"
#include "backup/VeltoDataBase.h"
#include "support/BancoRestaurado.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velto;
namespace fb = velto::test::firebird;

namespace {

const std::string kHost = "127.0.0.1";

// Owner, group and permission bits of a file, compared all at once by the defaulted ==, so a
// replacement that changes any one of the three fails the equality checks below.
struct TDono {
  uid_t uid;
  gid_t gid;
  mode_t modo;
  bool operator==(const TDono&) const = default;
};

TDono donoDe(const fs::path& arquivo) {
  struct stat st {};
  // A missing file throws instead of returning zeros, so a check on a path that should exist
  // cannot pass by accident.
  if (::stat(arquivo.c_str(), &st) != 0) throw std::runtime_error("stat " + arquivo.string());
  // The 07777 mask keeps permission, setuid, setgid and sticky bits and drops the file-type bits,
  // e.g. a regular file with st_mode 0100640 gives 0640.
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

std::string banco(const fs::path& arquivo) { return kHost + ":" + arquivo.string(); }

// The live database of one test, the step that replaces it and what the step reported.
struct TCenario : test::TJobTeste {
  // Restored copies live in their own folder, so the listings of `servidor` show only the live
  // database and what the replacement leaves beside it.
  test::TTempDir pastaRestauracao;
  // Where the replaced database is expected to end up; note the lower-case extension beside the
  // live "EMPRESA.FDB".
  fs::path copiaSeguranca = servidor / "EMPRESA.fdb.ant";

  // Every scenario starts with a live database whose marker reads "antigo", the value the checks
  // below look for when the live file must be untouched.
  TCenario() { fb::createDatabase(vivo, "antigo"); }

  // The marker goes into the file name as well, so repeated rounds in one scenario never overwrite
  // an earlier restored copy.
  fs::path restaurado(const std::string& marker) {
    fs::path destino = pastaRestauracao / ("restaurado-" + marker + ".fdb");
    fb::criarBancoRestaurado(destino, marker);
    return destino;
  }

  // The step alone, reporting to `relatorios`, with the surroundings of `ambiente` as they are.
  std::unique_ptr<TPassoSubstituicao> substituicao(std::string host = kHost,
                                                   TCredenciaisManutencao manutencao = {fb::kMaintenanceUser,
                                                                                        fb::kMaintenancePassword},
                                                   TAmbienteJob ambiente = {}) const {
    // Restore and replacement are both switched on, with host and credentials open to change, so
    // the failure cases can point at a bad server or a wrong password.
    TOpcoesJob o = opcoes();
    o.host = std::move(host);
    o.restaurar = true;
    o.substituir = true;
    o.manutencao = std::move(manutencao);
    return TJobTeste::substituicao(contexto(std::move(o), std::move(ambiente)));
  }

  // Any `fim` other than "SUCCESS" yields the FAIL line; the spec uses the given host, so a bad
  // host shows up in the expected report too.
  std::vector<std::string> esperado(const std::string& host, const std::string& fim) const {
    const std::string especificacao = host + ":" + vivo.string();
    if (fim == "SUCCESS")
      return {"SUBSTITUIR_START|Substituindo o banco: " + especificacao,
              "SUBSTITUIR_SUCCESS|Banco substituído: " + especificacao};
    return {"SUBSTITUIR_START|Substituindo o banco: " + especificacao,
            "SUBSTITUIR_FAIL|Falha na substituição do banco: " + especificacao};
  }
};

TEST(SubstituirBanco, EndsOtherAttachmentsAndKeepsTheOldDatabaseAsSafetyCopy) {
  TCenario c;
  const TDono donoVivo = donoDe(c.vivo);
  const fs::path novo = c.restaurado("novo");
  // The restored file is made by the test's user; if its owner matched the live file's, the owner
  // checks below could not tell a kept owner from a copied one.
  ASSERT_NE(donoDe(novo).uid, donoVivo.uid) << "the restored file should belong to the test's user";

  // A user working on the live database.
  TVeltoDataBase usuario;
  usuario.setDBName(banco(c.vivo));
  usuario.DBParams() = {"user_name=SYSDBA", "password=" + fb::sysdbaPassword()};
  usuario.Open();
  // The write makes the attachment active on the live file before the replacement starts.
  ASSERT_TRUE(usuario.Execute("UPDATE MARKER SET TXT = TXT"));

  auto passo = c.substituicao();
  passo->executar(novo.string());

  EXPECT_EQ(c.relatorios->reports(), c.esperado(kHost, "SUCCESS"));
  // The same attachment can no longer write, which shows the step ended it rather than working
  // around it.
  EXPECT_FALSE(usuario.Execute("UPDATE MARKER SET TXT = TXT")) << "the other attachment was not ended";
  usuario.Close();

  EXPECT_EQ(fb::readMarker(banco(c.vivo)), "novo");
  EXPECT_EQ(fb::readMarker(banco(c.copiaSeguranca)), "antigo");
  EXPECT_EQ(donoDe(c.vivo), donoVivo);
  EXPECT_EQ(donoDe(c.copiaSeguranca), donoVivo);
  EXPECT_EQ(test::fileNamesIn(c.servidor.path()), (std::set<std::string>{"EMPRESA.FDB", "EMPRESA.fdb.ant"}));
  // The restored file is still present afterwards.
  EXPECT_TRUE(fs::exists(novo)) << "the restored file is copied, not moved";
}

TEST(SubstituirBanco, RepeatedSubstitutionsReplaceTheSafetyCopyAndNewConnectionsSeeTheNewDatabase) {
  TCenario c;
  const TDono donoVivo = donoDe(c.vivo);
  std::string anterior = "antigo";
  // Each round the database from the round before becomes the safety copy, so `anterior` trails
  // `marker` by one step.
  for (const std::string marker : {"segundo", "terceiro", "quarto"}) {
    SCOPED_TRACE(marker);
    const fs::path restaurado = c.restaurado(marker);
    // Each round the server has the live file freshly open through a user that goes on working.
    TVeltoDataBase usuario;
    usuario.setDBName(banco(c.vivo));
    usuario.DBParams() = {"user_name=SYSDBA", "password=" + fb::sysdbaPassword()};
    usuario.Open();
    ASSERT_TRUE(usuario.Execute("UPDATE MARKER SET TXT = TXT"));

    c.substituicao()->executar(restaurado.string());

    // Right away, as a reconnecting user would.
    TVeltoDataBase reconectado;
    reconectado.setDBName(banco(c.vivo));
    reconectado.DBParams() = {"user_name=SYSDBA", "password=" + fb::sysdbaPassword()};
    reconectado.Open();
    // A fresh attachment made right after the swap can write, so the server is serving the new
    // file and not a stale handle.
    EXPECT_TRUE(reconectado.Execute("UPDATE MARKER SET TXT = TXT WHERE TXT = 'x'"));
    reconectado.Close();
    EXPECT_EQ(fb::readMarker(banco(c.vivo)), marker);
    EXPECT_EQ(fb::readMarker(banco(c.copiaSeguranca)), anterior);
    EXPECT_EQ(donoDe(c.vivo), donoVivo);
    EXPECT_EQ(donoDe(c.copiaSeguranca), donoVivo);
    EXPECT_EQ(test::fileNamesIn(c.servidor.path()), (std::set<std::string>{"EMPRESA.FDB", "EMPRESA.fdb.ant"}));
    anterior = marker;
  }
  // Three rounds with a START and a SUCCESS report each make 6.
  EXPECT_EQ(c.relatorios->reports().size(), 6u);
}

TEST(SubstituirBanco, FailuresReportAndLeaveTheLiveDatabaseUntouched) {
  struct TCaso {
    std::string nome;
    std::string host;
    TCredenciaisManutencao manutencao;
    bool restauradoExiste;
  };
  // Each case fails at a different point (server, login, restored file), and in each one the live
  // database must come through unchanged.
  const TCaso casos[] = {
      {"servidor inacessivel", "127.0.0.1/1", {fb::kMaintenanceUser, fb::kMaintenancePassword}, true},
      {"usuario recusado", kHost, {fb::kMaintenanceUser, "senha-errada"}, true},
      {"restaurado ausente", kHost, {fb::kMaintenanceUser, fb::kMaintenancePassword}, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TCenario c;
    const TDono donoVivo = donoDe(c.vivo);
    const fs::path restaurado = caso.restauradoExiste ? c.restaurado("novo") : c.pastaRestauracao / "nao-existe.fdb";
    auto passo = c.substituicao(caso.host, caso.manutencao);
    EXPECT_ANY_THROW(passo->executar(restaurado.string()));
    EXPECT_EQ(c.relatorios->reports(), c.esperado(caso.host, "FAIL"));
    EXPECT_EQ(fb::readMarker(banco(c.vivo)), "antigo");
    EXPECT_EQ(donoDe(c.vivo), donoVivo);
    // Only the live file is left: no staged copy and no safety copy.
    EXPECT_EQ(test::fileNamesIn(c.servidor.path()), (std::set<std::string>{"EMPRESA.FDB"}));
  }
}

TEST(SubstituirBanco, MissingLiveFileFailsWithoutCreatingOne) {
  TCenario c;
  const fs::path restaurado = c.restaurado("novo");
  fs::remove(c.vivo);
  auto passo = c.substituicao();
  EXPECT_ANY_THROW(passo->executar(restaurado.string()));
  EXPECT_EQ(c.relatorios->reports(), c.esperado(kHost, "FAIL"));
  // The empty listing shows the step did not create a live file from the restored one.
  EXPECT_TRUE(test::fileNamesIn(c.servidor.path()).empty());
}

// The real file system with one step made to fail.
class TArquivosComFalha final : public TArquivosBanco {
 public:
  // Each value picks the one file operation that fails; `sistemaSemTroca` fails the swap check
  // before anything is touched.
  enum class TPasso { sistemaSemTroca, trava, renomearProvisorio, substituir, entrePassos, renomearCopia };
  // entrePassos: the replacement stops after its first step, as a crash there would.
  explicit TArquivosComFalha(TPasso passo)
      : TArquivosBanco([passo] { return passo != TPasso::entrePassos; }), FPasso(passo) {}

  std::unique_ptr<ITravaArquivo> travarExclusivo(const fs::path& arquivo, std::chrono::milliseconds espera) override {
    if (FPasso == TPasso::trava) throw std::runtime_error("O servidor ainda mantém o banco aberto");
    return TArquivosBanco::travarExclusivo(arquivo, espera);
  }
  void renomear(const fs::path& de, const fs::path& para) override {
    // The failing rename is chosen by the source's extension: ".tmp" for the staged copy,
    // ".antigo" for the old database on its way to the safety-copy name.
    if (FPasso == TPasso::renomearProvisorio && de.extension() == ".tmp") falhar();
    if (FPasso == TPasso::renomearCopia && de.extension() == ".antigo") falhar();
    TArquivosBanco::renomear(de, para);
  }
  void substituir(const fs::path& vivo, const fs::path& provisorio, const fs::path& anterior) override {
    if (FPasso == TPasso::substituir) falhar();
    TArquivosBanco::substituir(vivo, provisorio, anterior);
  }
  void verificarTroca(const fs::path& banco) override {
    // As a system without a one-step swap answers.
    if (FPasso == TPasso::sistemaSemTroca)
      throw std::system_error(std::make_error_code(std::errc::operation_not_supported));
    TArquivosBanco::verificarTroca(banco);
  }

 private:
  // The same error type a real failed rename raises, so the step's handling of a real failure is
  // what runs.
  [[noreturn]] static void falhar() { throw std::system_error(EIO, std::generic_category(), "rename"); }
  TPasso FPasso;
};

// A step that fails keeps a complete database at the live path, and one that can fail before the users are
// cut off (a system that cannot swap, the staged copy's rename) leaves them working.
TEST(SubstituirBanco, FileStepFailuresKeepACompleteDatabaseAtTheLivePath) {
  using P = TArquivosComFalha::TPasso;
  struct TCaso {
    std::string nome;
    P passo;
    std::string fim;
    std::string markerVivo;
    // An empty value means nothing may be left beside the live file.
    std::string sobra;  // the old database waits under "<db>.<inode><sobra>"
    bool usuarioCortado;
  };
  const TCaso casos[] = {
      {"sistema sem troca num passo", P::sistemaSemTroca, "FAIL", "antigo", "", false},
      {"renomear a copia provisoria", P::renomearProvisorio, "FAIL", "antigo", "", false},
      {"servidor nao solta o arquivo", P::trava, "FAIL", "antigo", "", true},
      {"substituir", P::substituir, "FAIL", "antigo", "", true},
      // Swapped already: the new database is live, and the next start gives the old one its safety-copy name.
      {"parada entre os passos", P::entrePassos, "SUCCESS", "novo", ".troca", true},
      {"renomear para a copia de seguranca", P::renomearCopia, "SUCCESS", "novo", ".antigo", true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TCenario c;
    const fs::path restaurado = c.restaurado("novo");
    TVeltoDataBase usuario;
    usuario.setDBName(banco(c.vivo));
    usuario.DBParams() = {"user_name=SYSDBA", "password=" + fb::sysdbaPassword()};
    usuario.Open();
    TAmbienteJob ambiente;
    ambiente.arquivosBanco = std::make_shared<TArquivosComFalha>(caso.passo);
    auto passo = c.substituicao(kHost, {fb::kMaintenanceUser, fb::kMaintenancePassword}, ambiente);
    // The two cases that have already swapped report success and must not throw, even though
    // cleanup is left unfinished.
    if (caso.fim == "FAIL") EXPECT_ANY_THROW(passo->executar(restaurado.string()));
    else EXPECT_NO_THROW(passo->executar(restaurado.string()));
    EXPECT_EQ(c.relatorios->reports(), c.esperado(kHost, caso.fim));
    // The write succeeds only in the cases that fail before users are cut off.
    EXPECT_EQ(usuario.Execute("UPDATE MARKER SET TXT = TXT WHERE TXT = 'x'"), !caso.usuarioCortado);
    usuario.Close();
    EXPECT_EQ(fb::readMarker(banco(c.vivo)), caso.markerVivo);
    auto arquivos = test::fileNamesIn(c.servidor.path());
    // erase returning 1 shows a database still sits at the live path; anything left in `arquivos`
    // afterwards is a leftover.
    EXPECT_EQ(arquivos.erase("EMPRESA.FDB"), 1u);
    if (!caso.sobra.empty()) {
      ASSERT_EQ(arquivos.size(), 1u);
      EXPECT_TRUE(arquivos.begin()->ends_with(caso.sobra)) << *arquivos.begin();
      // The leftover holds the old database, so it can still become the safety copy.
      EXPECT_EQ(fb::readMarker(banco(c.servidor / *arquivos.begin())), "antigo");
      // The safety copy still to be named is said in the log, for the next start to finish.
      EXPECT_TRUE(c.log->consumirComeco("(Erro): Cópia de segurança pendente em " +
                                        (c.servidor / *arquivos.begin()).string() + ": "));
    } else {
      EXPECT_TRUE(arquivos.empty()) << ::testing::PrintToString(arquivos);
    }
  }
}

TEST(ArquivosBanco, LockWaitsForTheServerToLetTheFileGoAndThenKeepsItOut) {
  test::TTempDir dir(true);
  const fs::path vivo = dir / "banco.fdb";
  fb::createDatabase(vivo, "antigo");
  TArquivosBanco arquivos;

  // While the server has the database open, the lock is not to be had.
  TVeltoDataBase usuario;
  usuario.setDBName(banco(vivo));
  usuario.DBParams() = {"user_name=SYSDBA", "password=" + fb::sysdbaPassword()};
  usuario.Open();
  // With an attachment open, a 200 ms wait ends in a runtime_error rather than a lock.
  EXPECT_THROW(arquivos.travarExclusivo(vivo, std::chrono::milliseconds(200)), std::runtime_error);

  // Closed a little later: the wait picks that up.
  std::thread fechar([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    usuario.Close();
  });
  auto trava = arquivos.travarExclusivo(vivo, std::chrono::seconds(20));
  fechar.join();
  ASSERT_TRUE(trava);

  // Held: the server refuses new attachments instead of serving the file.
  TVeltoDataBase outro;
  outro.setDBName(banco(vivo));
  outro.DBParams() = {"user_name=SYSDBA", "password=" + fb::sysdbaPassword()};
  // While the lock is held, the server turns a new attachment away.
  EXPECT_THROW(outro.Open(), std::runtime_error);
  trava.reset();
  // Once the lock is released, the same attachment opens normally.
  EXPECT_NO_THROW(outro.Open());
  outro.Close();
}

TEST(ArquivosBanco, TheSwapCheckPassesWhereFilesSwapInOneStepAndLeavesNothing) {
  test::TTempDir dir(true);
  const fs::path vivo = dir / "banco.fdb";
  test::writeFile(vivo, "vivo");
  TArquivosBanco arquivos;
  EXPECT_NO_THROW(arquivos.verificarTroca(vivo));
  // The check leaves no probe file behind and does not change the content of the file it checks.
  EXPECT_EQ(test::fileNamesIn(dir.path()), (std::set<std::string>{"banco.fdb"}));
  EXPECT_EQ(test::readFile(vivo), "vivo");
}

TEST(ArquivosBanco, TemporaryCopyTakesOwnerAndModeOfTheModel) {
  test::TTempDir dir(true);
  const fs::path modelo = dir / "vivo.fdb";
  const fs::path origem = dir / "origem.bin";
  test::writeFile(modelo, "m");
  // The source is 3 MiB of 'x' followed by "fim", so a copy that loses its end fails the content
  // comparison.
  test::writeFile(origem, std::string(3 << 20, 'x') + "fim");
  // Owner, group and mode are set to values the copy could not get by default, so matching them
  // proves they came from the model.
  ASSERT_EQ(::chown(modelo.c_str(), 4321, 8765), 0);
  ASSERT_EQ(::chmod(modelo.c_str(), 0640), 0);

  TArquivosBanco arquivos;
  const fs::path copia = arquivos.copiarParaTemporario(origem, modelo);
  EXPECT_EQ(copia.parent_path(), dir.path());
  EXPECT_EQ(copia.extension(), ".tmp");
  EXPECT_EQ(test::readFile(copia), test::readFile(origem));
  // The copy takes the model's owner, group and mode, not those of its source or of the test's
  // user.
  EXPECT_EQ(donoDe(copia), (TDono{4321, 8765, 0640}));

  // A failed copy leaves nothing behind.
  EXPECT_THROW(arquivos.copiarParaTemporario(dir / "nao-existe", modelo), std::system_error);
  // After the failed copy the folder holds only the model, the source and the earlier good copy.
  EXPECT_EQ(test::fileNamesIn(dir.path()),
            (std::set<std::string>{"vivo.fdb", "origem.bin", copia.filename().string()}));
}

}  // namespace
