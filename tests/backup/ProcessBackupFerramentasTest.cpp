// The tool steps of a backup job against the real Firebird server, gbak and 7z; fake tools only where
// the real ones cannot show a fault (exit code 0 with a failure text, a failing archiver).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "JobTeste.h"
#include "backup/PassoBackup.h"
#include "backup/PassoCompactacao.h"
#include "backup/PassoRestauracao.h"
#include "backup/PassoRetencao.h"
#include "backup/ProcessBackup.h"
#include "platform/Processos.h"
#include "support/FerramentaFalsa.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace velto;

namespace {

std::chrono::system_clock::time_point horaLocal(int ano, int mes, int dia, int hora, int minuto) {
  return test::horaLocal(ano, mes, dia, hora, minuto, 17);
}

TCredenciaisManutencao credenciais() {
  return {test::firebird::kMaintenanceUser, test::firebird::kMaintenancePassword};
}

struct TConfig {
  std::string host = "localhost";
  std::string banco;
  fs::path caminhoBackup;
  fs::path caminhoLog;
  std::string prefixo = "BKP_";
  std::string extensao = "FBK";
  std::string gbak = "/usr/bin/gbak";
  int quantidade = 5;
  TCredenciaisManutencao manutencao = credenciais();
  fs::path pastaTemporaria;
  std::vector<fs::path> pastasProgramas;
  std::function<void(const fs::path&)> sincronizar;
  std::chrono::seconds limiteFerramenta{0};
  TInterrupcaoPtr interrupcao;
  std::function<void(const fs::path&, const fs::path&, std::error_code&)> renomear;
  std::shared_ptr<TArquivosDaPassagem> arquivosDaPassagem;
  bool compressaoMenor = false;
  bool backupPeloServidor = false;  // the argument lists below are the connection form's
  TComando::TSaida saidaFerramenta;
};

// The steps of one job on one shared context, and the whole job of the same options beside them, in the
// folders and with the tools that `c` names.
struct TJob : test::TJobTeste {
  explicit TJob(const TConfig& c) {
    TAmbienteJob a;
    a.relogio = [] { return horaLocal(2017, 7, 24, 15, 30); };
    a.pastaTemporaria = c.pastaTemporaria;
    a.pastasProgramas = c.pastasProgramas;
    a.sincronizar = c.sincronizar;
    a.limiteFerramenta = c.limiteFerramenta;
    a.interrupcao = c.interrupcao;
    a.renomear = c.renomear;
    if (c.arquivosDaPassagem) a.arquivosDaPassagem = c.arquivosDaPassagem;
    a.compressaoMenor = c.compressaoMenor;
    a.backupPeloServidor = c.backupPeloServidor;
    a.saidaFerramenta = c.saidaFerramenta;
    const TOpcoesJob o{.host = c.host,
                       .banco = c.banco,
                       .caminhoBackup = c.caminhoBackup.string(),
                       .caminhoLog = c.caminhoLog.string(),
                       .prefixo = c.prefixo,
                       .extensao = c.extensao,
                       .gbak = c.gbak,
                       .gfix = "/usr/bin/gfix",
                       .qtdeDiasBackup = c.quantidade,
                       .manutencao = c.manutencao};
    contexto = TJobTeste::contexto(o, a);  // the steps report to `relatorios` through the context
    backup = TJobTeste::backup(contexto);
    restauracao = TJobTeste::restauracao(contexto);
    compactacao = TJobTeste::compactacao(contexto);
    retencao = TJobTeste::retencao(contexto);
    a.addLogBackup = relatorios;
    job = TJobTeste::job(o, a);
  }

  TContextoJobPtr contexto;
  std::unique_ptr<TPassoBackup> backup;
  std::unique_ptr<TPassoRestauracao> restauracao;
  std::unique_ptr<TPassoCompactacao> compactacao;
  std::unique_ptr<TPassoRetencao> retencao;
  std::unique_ptr<TProcessBackup> job;
};

// The restored database lies in a folder of its own in the temporary folder, which only the service's
// user may enter, named for the database.
void esperarPastaPrivada(const fs::path& restaurado, const fs::path& temporaria, const std::string& inicio) {
  const fs::path pasta = restaurado.parent_path();
  EXPECT_EQ(pasta.parent_path(), temporaria);
  const std::string nome = pasta.filename().string();
  EXPECT_EQ(nome.substr(0, nome.size() - 6), inicio + "_restauracao.");
  EXPECT_EQ(fs::status(pasta).permissions() & fs::perms::all, fs::perms::owner_all);
}

bool contemSemCaixa(std::string texto, std::string trecho) {
  for (auto* s : {&texto, &trecho})
    std::transform(s->begin(), s->end(), s->begin(), [](unsigned char ch) { return std::tolower(ch); });
  return texto.find(trecho) != std::string::npos;
}

// The fake gbak and 7z of one test, in a folder of their own, steered for that test alone.
class TFake {
 public:
  std::string gbak() const { return FGbak.caminhoUtf8(); }
  const fs::path& pasta() const { return FPasta.path(); }
  void controlar(const std::string& saida, int codigo, const std::string& registro = "", int espera = 0) const {
    const test::TControlesFerramenta controles{
        .saida = saida, .codigo = codigo, .registro = registro, .espera = espera};
    FGbak.controlar(controles);
    F7z.controlar(controles);
  }

 private:
  test::TTempDir FPasta;
  test::TFerramentaFalsa FGbak{FPasta.path(), "gbak"};
  test::TFerramentaFalsa F7z{FPasta.path(), "7z"};
};

}  // namespace

// "*" as the extension would make the retention mask match every name: the backup step ends at once, its
// start and its end reported, before it writes anything.
TEST(ProcessBackupFerramentas, AnExtensionThatMatchesEveryNameEndsTheBackupBeforeItWrites) {
  test::TTempDir db(true), tmp;
  test::firebird::createDatabase(db / "EMPRESA.FDB");
  TConfig c;
  c.banco = (db / "EMPRESA.FDB").string();
  c.caminhoBackup = tmp / "bkp";
  c.caminhoLog = tmp / "log";
  c.prefixo = "";
  c.extensao = "*";
  TJob j(c);
  std::string backup, log, motivo;
  EXPECT_FALSE(j.backup->executar(backup, log, &motivo));
  EXPECT_EQ(motivo.rfind("Extensão de backup inválida \"*\"", 0), 0u) << motivo;
  EXPECT_EQ(j.relatorios->reports(),
            (std::vector<std::string>{"BACKUP_START|Iniciando backup do banco: localhost:" + c.banco,
                                      "BACKUP_FAIL|Falha no backup: localhost:" + c.banco}));
  EXPECT_TRUE(test::fileNamesIn(tmp.path()).empty());
}

TEST(ProcessBackupFerramentas, RealBackupAndTestRestoreSucceedWithTheirFileNamesAndReports) {
  struct Caso {
    std::string prefixo;
    std::string pasta;
  };
  // Blanks go through unchanged; a folder whose name reads like gbak's failure text is only a name.
  for (const auto& [prefixo, pasta] :
       {Caso{"", "Backup Diario"}, Caso{"BKP_", "Backup Diario"}, Caso{"BKP_", "Terror: nightly"}}) {
    SCOPED_TRACE("prefixo '" + prefixo + "', pasta '" + pasta + "'");
    test::TTempDir db(true), tmp;
    test::firebird::createDatabase(db / "EMPRESA.FDB", "original");
    TConfig c;
    c.banco = (db / "EMPRESA.FDB").string();
    c.caminhoBackup = tmp / pasta;
    c.caminhoLog = tmp / pasta / "Log";
    c.prefixo = prefixo;
    c.pastaTemporaria = tmp / "temp";
    fs::create_directories(c.pastaTemporaria);
    TJob j(c);
    const std::string espec = "localhost:" + c.banco;
    const std::string nome = prefixo + "EMPRESA_20170724_1530";

    std::string backup, log;
    ASSERT_TRUE(j.backup->executar(backup, log)) << test::readFile(log);
    EXPECT_EQ(backup, (c.caminhoBackup / (nome + ".FBK")).string());
    EXPECT_EQ(log, (c.caminhoLog / (nome + ".log")).string());
    EXPECT_EQ(test::fileNamesIn(c.caminhoBackup), (std::set<std::string>{nome + ".FBK", "Log"}));
    const std::string textoLog = test::readFile(log);
    EXPECT_NE(textoLog.find("gbak:closing file, committing, and finishing."), std::string::npos) << textoLog;
    EXPECT_FALSE(contemSemCaixa(textoLog, test::firebird::kMaintenanceUser));
    EXPECT_EQ(j.relatorios->reports(),
              (std::vector<std::string>{"BACKUP_START|Iniciando backup do banco: " + espec,
                                        "BACKUP_SUCCESS|Backup finalizado com sucesso: " + espec}));

    std::string restaurado, logRestauracao = log;
    ASSERT_TRUE(j.restauracao->executar(backup, restaurado, logRestauracao)) << test::readFile(logRestauracao);
    EXPECT_EQ(fs::path(restaurado).filename(), nome + ".fdb");
    esperarPastaPrivada(restaurado, c.pastaTemporaria, prefixo + "EMPRESA");
    EXPECT_EQ(logRestauracao, (c.caminhoLog / (nome + "_RESTORE.log")).string());
    EXPECT_TRUE(fs::exists(log)) << "the backup log stays";
    // The restored copy opens and holds the data (read through the embedded engine).
    EXPECT_EQ(test::firebird::readMarker(restaurado), "original");
    auto r = j.relatorios->reports();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[2], "RESTORE_START|Iniciando restauração do banco: " + espec);
    EXPECT_EQ(r[3], "RESTORE_SUCCESS|Restauração finalizado com sucesso: " + espec);
    // Without a debugger nothing about the command reaches the service log.
    EXPECT_TRUE(j.log->lines().empty());
  }
}

// A database on this machine is backed up by the server's services manager when the server may enter the
// backup folder, else over a connection; either way the backup is the service's own file, restores, and its
// tool log says which form ran. While the server writes, the backup lies in a folder of the server's user
// that nobody else may enter: another local user (nobody) cannot open it, whatever the server's umask.
TEST(ProcessBackupFerramentas, ALocalDatabaseIsBackedUpByTheServerInAFolderOfItsOwnElseOverAConnection) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to the server's user and acting as nobody need root";
  struct TCaso {
    std::string nome;
    bool doServidor;  // the backup folder belongs to the server's user
    fs::perms modo;
    bool peloServidor;
  };
  const fs::perms aberta = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  const TCaso casos[] = {
      {"pasta do servidor aberta a todos", true, aberta, true},
      {"pasta do servico aberta a todos", false, aberta, true},
      {"pasta so do servico", false, fs::perms::owner_all, false},
  };
  const std::string linhaServidor = "Backup feito pelo gerenciador de serviços do servidor (gbak -se)";
  const std::string linhaConexao =
      "Backup feito pela conexão com o servidor (gbak sem -se): o gerenciador de serviços não o fez; a pasta de "
      "backup deve permitir a entrada do usuário do servidor";
  const passwd* firebird = ::getpwnam("firebird");
  ASSERT_NE(firebird, nullptr);
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    test::TTempDir db(true), pastaServidor(true), pastaServico;
    test::firebird::createDatabase(db / "EMPRESA.FDB", "original");
    TConfig c;
    c.banco = (db / "EMPRESA.FDB").string();
    c.caminhoBackup = caso.doServidor ? pastaServidor.path() : pastaServico / "bk";
    fs::create_directories(c.caminhoBackup);
    fs::permissions(pastaServico.path(), aberta);
    fs::permissions(c.caminhoBackup, caso.modo);
    c.backupPeloServidor = true;
    c.caminhoLog = pastaServico / "log";
    c.pastaTemporaria = pastaServico / "temp";
    fs::create_directories(c.pastaTemporaria);
    // Looks at the backup being written at the first piece of gbak's output that finds it.
    std::string vistoDuranteOPasse;
    c.saidaFerramenta = [&](std::string_view) {
      if (!vistoDuranteOPasse.empty()) return;
      for (const auto& e : fs::directory_iterator(c.caminhoBackup)) {
        if (!e.is_directory() || e.path().filename().string().rfind("BKP_EMPRESA_servidor.", 0) != 0) continue;
        for (const auto& f : fs::directory_iterator(e.path())) {
          struct stat pasta {};
          ::stat(e.path().c_str(), &pasta);
          const int rc = test::runShell("setpriv --reuid=nobody --regid=nogroup --clear-groups cat " +
                                        f.path().string() + " >/dev/null 2>&1");
          vistoDuranteOPasse = "pasta " + std::to_string(pasta.st_mode & 0777) + " de " + std::to_string(pasta.st_uid) +
                               ", nobody " + (rc == 0 ? "leu" : "não leu");
        }
      }
    };
    TJob j(c);
    std::string backup, log;
    ASSERT_TRUE(j.backup->executar(backup, log)) << test::readFile(log);
    EXPECT_EQ(vistoDuranteOPasse, caso.peloServidor ? "pasta " + std::to_string(0700) + " de " +
                                                          std::to_string(firebird->pw_uid) + ", nobody não leu"
                                                    : "");
    struct stat st {};
    ASSERT_EQ(::stat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The service's umask (077) gives its own files this mode; the server's file is given it.
    if (caso.peloServidor) {
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    const std::string textoLog = test::readFile(log);
    EXPECT_TRUE(textoLog.ends_with((caso.peloServidor ? linhaServidor : linhaConexao) + "\n")) << textoLog;
    EXPECT_NE(textoLog.find("gbak:"), std::string::npos) << textoLog;
    EXPECT_FALSE(contemSemCaixa(textoLog, test::firebird::kMaintenanceUser));
    EXPECT_EQ(test::fileNamesIn(c.caminhoBackup), std::set<std::string>{fs::path(backup).filename().string()});

    std::string restaurado, logR;
    ASSERT_TRUE(j.restauracao->executar(backup, restaurado, logR)) << test::readFile(logR);
    EXPECT_EQ(test::firebird::readMarker(restaurado), "original");
  }
}

TEST(ProcessBackupFerramentas, FileNamesAndArgumentListsFollowTheDatabasePath) {
  struct Caso {
    std::string banco, prefixo, extensao, backup;
  };
  const Caso casos[] = {
      {"C:/Dados/EMPRESA.FDB", "BKP_", "FBK", "BKP_EMPRESA_20170724_1530.FBK"},
      {"C:\\Dados\\EMPRESA.FDB", "BKP_", "FBK", "BKP_EMPRESA_20170724_1530.FBK"},
      {"/dados/v1.2/EMPRESA.FDB", "", "FDB", "EMPRESA_20170724_1530.FDB"},
      {"EMPRESA", "", "FBK", "EMPRESA_20170724_1530.FBK"},
      {"C:EMPRESA.GDB", "x", "FBK", "xEMPRESA_20170724_1530.FBK"},
      {"/dados/EMPRESA.old.FDB", "B-", "fbk", "B-EMPRESA.old_20170724_1530.fbk"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.banco);
    test::TTempDir tmp;
    TConfig c;
    c.banco = caso.banco;
    c.prefixo = caso.prefixo;
    c.extensao = caso.extensao;
    c.caminhoBackup = tmp / "bk";
    c.caminhoLog = tmp / "log";
    TFake fake;
    c.gbak = fake.gbak();
    c.pastaTemporaria = tmp.path();
    TJob j(c);
    fake.controlar("gbak:closing file\n", 0, (tmp / "args").string());

    std::string backup, log;
    ASSERT_TRUE(j.backup->executar(backup, log));
    const std::string base = caso.backup.substr(0, caso.backup.rfind('.'));
    EXPECT_EQ(backup, (tmp / "bk" / caso.backup).string());
    EXPECT_EQ(log, (tmp / "log" / (base + ".log")).string());
    EXPECT_EQ(test::fileNamesIn(tmp / "bk"), std::set<std::string>{caso.backup});
    // gbak wrote under a temporary name; the database argument keeps the path as configured.
    // The login is in the environment only: any local user reads a command line.
    auto args = test::linhasDe(test::readFile(tmp / "args"));
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 6),
              (std::vector<std::string>{"-b", "-g", "-l", "-t", "-v", "localhost:" + caso.banco}));
    EXPECT_EQ(fs::path(args[6]).parent_path(), tmp / "bk");
    EXPECT_NE(fs::path(args[6]).filename().string(), caso.backup);
    EXPECT_EQ(args[7], "ISC_USER=" + test::firebird::kMaintenanceUser);
    EXPECT_EQ(args[8], "ISC_PASSWORD=" + test::firebird::kMaintenancePassword);

    std::string restaurado, logR;
    ASSERT_TRUE(j.restauracao->executar(backup, restaurado, logR));
    EXPECT_EQ(fs::path(restaurado).filename(), base + ".fdb");
    esperarPastaPrivada(restaurado, tmp.path(), base.substr(0, base.size() - std::string("_20170724_1530").size()));
    EXPECT_EQ(logR, (tmp / "log" / (base + "_RESTORE.log")).string());
    EXPECT_EQ(test::linhasDe(test::readFile(tmp / "args")),
              (std::vector<std::string>{"-c", "-use_", "-v", backup, restaurado,
                                        "ISC_USER=" + test::firebird::kMaintenanceUser,
                                        "ISC_PASSWORD=" + test::firebird::kMaintenancePassword}));
  }
}

TEST(ProcessBackupFerramentas, FailedRealBackupsReportLeaveNoBackupAndKeepTheToolLog) {
  test::TTempDir db(true);
  test::firebird::createDatabase(db / "EMPRESA.FDB");
  struct Caso {
    const char* nome;
    TCredenciaisManutencao manutencao;
    std::string banco;
    bool pastaImpossivel;
  };
  const Caso casos[] = {
      {"wrong password", {test::firebird::kMaintenanceUser, "errada"}, "EMPRESA.FDB", false},
      {"unknown user", {"usuario_inexistente", test::firebird::kMaintenancePassword}, "EMPRESA.FDB", false},
      {"missing database", credenciais(), "NAO_EXISTE.FDB", false},
      {"backup folder cannot be created", credenciais(), "EMPRESA.FDB", true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    test::TTempDir tmp;
    test::writeFile(tmp / "arquivo", "a regular file where a folder should be");
    TConfig c;
    c.banco = (db / caso.banco).string();
    c.manutencao = caso.manutencao;
    c.caminhoBackup = caso.pastaImpossivel ? tmp / "arquivo" / "bk" : tmp / "bk";
    c.caminhoLog = tmp / "log";
    TJob j(c);

    std::string backup, log, motivo;
    EXPECT_FALSE(j.backup->executar(backup, log, &motivo));
    const auto relatos = j.relatorios->reports();
    ASSERT_EQ(relatos.size(), 2u);
    EXPECT_EQ(relatos[0], "BACKUP_START|Iniciando backup do banco: localhost:" + c.banco);
    EXPECT_EQ(relatos[1], "BACKUP_FAIL|Falha no backup: localhost:" + c.banco);
    // The reason, for the service log: gbak's exit code and where its own words are.
    EXPECT_EQ(motivo, "gbak terminou com código de saída 1 (ver " + log + ")");
    EXPECT_TRUE(test::fileNamesIn(tmp / "bk").empty()) << "no backup, no partial file";
    EXPECT_FALSE(fs::exists(backup));
    ASSERT_TRUE(fs::exists(log));
    const std::string texto = test::readFile(log);
    EXPECT_FALSE(texto.empty());
    if (std::getenv("VELTO_MOSTRAR_LOGS")) std::printf("--- %s\n%s", caso.nome, texto.c_str());
    EXPECT_FALSE(contemSemCaixa(texto, test::firebird::kMaintenanceUser)) << texto;
    EXPECT_FALSE(contemSemCaixa(texto, test::firebird::kMaintenancePassword)) << texto;
  }
}

TEST(ProcessBackupFerramentas, TruncatedBackupFailsToRestoreWithoutHangingAndLeavesNoDatabase) {
  test::TTempDir db(true), tmp;
  test::firebird::createDatabase(db / "EMPRESA.FDB");
  TConfig c;
  c.banco = (db / "EMPRESA.FDB").string();
  c.caminhoBackup = tmp / "bk";
  c.caminhoLog = tmp / "log";
  c.pastaTemporaria = tmp / "temp";
  fs::create_directories(c.pastaTemporaria);
  TJob j(c);
  std::string backup, log;
  ASSERT_TRUE(j.backup->executar(backup, log));
  fs::resize_file(backup, 600);

  std::string restaurado, logR, motivo;
  EXPECT_FALSE(j.restauracao->executar(backup, restaurado, logR, &motivo));
  EXPECT_EQ(j.relatorios->reports().back(), "RESTORE_FAIL|Falha na restauração: localhost:" + c.banco);
  EXPECT_EQ(motivo, "gbak terminou com código de saída 1 (ver " + logR + ")");
  EXPECT_FALSE(fs::exists(restaurado));
  EXPECT_TRUE(test::fileNamesIn(c.pastaTemporaria).empty());
  ASSERT_TRUE(fs::exists(logR));
  EXPECT_TRUE(contemSemCaixa(test::readFile(logR), "error")) << test::readFile(logR);
}

TEST(ProcessBackupFerramentas, ExitCodeZeroWithAFailureTextStillFails) {
  struct Caso {
    std::string saida;
    int codigo;
  };
  const Caso casos[] = {
      {"gbak: error: something\n", 0},
      {"gbak:ERROR:Your user name and password are not defined.\n", 0},
      {"gbak:database is NOT online due to failure to activate one or more indices.\n", 0},
      {"gbak:closing file, committing, and finishing.\n", 1},  // a clean text with a failing exit code
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.saida);
    test::TTempDir tmp;
    TConfig c;
    c.banco = "/dados/EMPRESA.FDB";
    c.caminhoBackup = tmp / "bk";
    c.caminhoLog = tmp / "log";
    TFake fake;
    c.gbak = fake.gbak();
    c.pastaTemporaria = tmp / "temp";
    fs::create_directories(c.pastaTemporaria);
    TJob j(c);
    fake.controlar(caso.saida, caso.codigo);

    std::string backup, log, porque;
    EXPECT_FALSE(j.backup->executar(backup, log, &porque));
    const std::string motivo =
        caso.codigo == 0 ? "a saída do gbak mostra uma falha (ver " : "gbak terminou com código de saída 1 (ver ";
    const std::string guardado = caso.codigo == 0 ? "; o backup concluído foi mantido em " +
                                                        (tmp / "bk" / "BKP_EMPRESA_20170724_1530.FBK.falhou").string()
                                                  : "";
    EXPECT_EQ(porque, motivo + log + ")" + guardado);
    EXPECT_EQ(j.relatorios->reports().back(), "BACKUP_FAIL|Falha no backup: localhost:/dados/EMPRESA.FDB");
    // gbak wrote the whole file when it ended with 0: kept under a name that says it failed; else gone.
    EXPECT_EQ(test::fileNamesIn(tmp / "bk"), caso.codigo == 0
                                                 ? std::set<std::string>{"BKP_EMPRESA_20170724_1530.FBK.falhou"}
                                                 : std::set<std::string>{});
    EXPECT_EQ(test::readFile(log), caso.saida);

    // The same for a restore: the database the tool created is deleted, its log stays.
    test::writeFile(backup, "a backup");
    std::string restaurado, logR;
    EXPECT_FALSE(j.restauracao->executar(backup, restaurado, logR, &porque));
    EXPECT_EQ(porque, motivo + logR + ")");
    EXPECT_EQ(j.relatorios->reports().back(), "RESTORE_FAIL|Falha na restauração: localhost:/dados/EMPRESA.FDB");
    EXPECT_TRUE(test::fileNamesIn(c.pastaTemporaria).empty());
    EXPECT_EQ(test::readFile(logR), caso.saida);
  }
}

namespace {

// /dados/EMPRESA.FDB backed up by the fake gbak into "bk" and "log" below `tmp`.
TConfig configComGbakFalso(const test::TTempDir& tmp, const TFake& fake) {
  TConfig c;
  c.banco = "/dados/EMPRESA.FDB";
  c.caminhoBackup = tmp / "bk";
  c.caminhoLog = tmp / "log";
  c.gbak = fake.gbak();
  return c;
}

}  // namespace

// A gbak that never ends (the fake sleeps; the real one cannot be made to hang on demand): at its time
// limit, or when the stop of the service interrupts the pass, it is ended, its partial backup removed, and
// the step fails with a line that says which of the two ended it.
TEST(ProcessBackupFerramentas, AStuckToolIsEndedAtItsLimitOrInterruptionAndTheStepFailsSayingWhy) {
  struct TCaso {
    const char* nome;
    bool interromper;
    std::string motivo;
  };
  const TCaso casos[] = {
      {"time limit", false, "gbak excedeu o tempo limite de 1 s por execução e foi encerrado"},
      {"stop of the service", true, "gbak foi encerrado: a parada do serviço interrompeu a passagem"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    test::TTempDir tmp;
    TFake fake;
    TConfig c = configComGbakFalso(tmp, fake);
    c.limiteFerramenta = caso.interromper ? std::chrono::seconds{3600} : std::chrono::seconds{1};
    c.interrupcao = std::make_shared<TInterrupcao>();
    TJob j(c);
    fake.controlar("", 0, (tmp / "args").string(), 600);
    std::thread parada;
    if (caso.interromper)
      parada = std::thread([&] {
        std::this_thread::sleep_for(500ms);
        c.interrupcao->interromper();
      });
    j.job->executarTarefa();
    if (parada.joinable()) parada.join();

    const std::string hostCaminho = "localhost:/dados/EMPRESA.FDB";
    EXPECT_EQ(j.log->consumirTodas(),
              (std::vector<std::string>{"(Info): Banco: " + hostCaminho, "(Info): Executando backup",
                                        "(Erro): Falha no Backup", "(Erro): Erro: " + caso.motivo,
                                        "(Info): Finalizado processo do banco: " + hostCaminho}));
    EXPECT_EQ(j.relatorios->reports().back(), "BACKUP_FAIL|Falha no backup: " + hostCaminho);
    ASSERT_TRUE(fs::exists(tmp / "args")) << "the fake did not run";
    EXPECT_TRUE(test::fileNamesIn(tmp / "bk").empty()) << "the partial backup must be gone";
    const std::string logFerramenta = test::readFile(tmp / "log" / "BKP_EMPRESA_20170724_1530.log");
    EXPECT_NE(logFerramenta.find(caso.motivo), std::string::npos) << logFerramenta;
  }
  // An interrupted pass starts no further tool.
  test::TTempDir tmp;
  TFake fake;
  TConfig c = configComGbakFalso(tmp, fake);
  c.interrupcao = std::make_shared<TInterrupcao>();
  c.interrupcao->interromper();
  TJob j(c);
  fake.controlar("", 0, (tmp / "args").string());
  std::string backup, log, motivo;
  EXPECT_FALSE(j.backup->executar(backup, log, &motivo));
  EXPECT_EQ(motivo, "gbak não foi iniciado: a parada do serviço interrompeu a passagem");
  EXPECT_FALSE(fs::exists(tmp / "args"));
}

// Every failed tool step says why, in the service log ("Erro: " and the reason) and in its report; a gbak
// that cannot be started leaves that reason in its tool log too, which would otherwise be empty.
TEST(ProcessBackupFerramentas, EveryFailedToolStepLogsAndReportsItsReason) {
  struct TCaso {
    const char* nome;
    std::string gbak;  // empty: the fake
    std::string saida;
    int codigo;
    std::string motivo;  // its beginning; what follows names the tool log
  };
  const TCaso casos[] = {
      {"cannot be started", "/nao/existe/gbak-ausente", "", 0,
       "não foi possível iniciar /nao/existe/gbak-ausente: arquivo ou pasta inexistente"},
      {"exit code", "", "gbak: cannot open\n", 2, "gbak terminou com código de saída 2 (ver "},
      {"failure text", "", "gbak:ERROR: x\n", 0, "a saída do gbak mostra uma falha (ver "},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    test::TTempDir tmp;
    TFake fake;
    TConfig c = configComGbakFalso(tmp, fake);
    if (!caso.gbak.empty()) c.gbak = caso.gbak;
    TJob j(c);
    fake.controlar(caso.saida, caso.codigo);
    j.job->executarTarefa();

    const auto linhasLog = j.log->consumirTodas();
    ASSERT_EQ(linhasLog.size(), 5u);
    EXPECT_EQ(linhasLog[2], "(Erro): Falha no Backup");
    EXPECT_EQ(linhasLog[3].rfind("(Erro): Erro: " + caso.motivo, 0), 0u) << linhasLog[3];
    EXPECT_EQ(j.relatorios->reports().back(), "BACKUP_FAIL|Falha no backup: localhost:/dados/EMPRESA.FDB");
    const std::string logFerramenta = test::readFile(tmp / "log" / "BKP_EMPRESA_20170724_1530.log");
    EXPECT_EQ(logFerramenta, caso.saida.empty() ? caso.motivo + "\n" : caso.saida);
  }
}

// A backup that gbak finished is never thrown away, though it cannot count as good: a checked one whose rename
// to its final name fails, and one whose output shows a failure. It is kept as "<name>.falhou", named with the
// reason in the log; a later pass's start clean-up leaves it (a half-written backup goes), and retention
// counts it only among its own kind, so it never pushes a good backup out.
TEST(ProcessBackupFerramentas, AFinishedBackupThatFailsIsKeptUnderAFailedNameAndOutlivesTheCleanUp) {
  struct TCaso {
    const char* nome;
    bool renomeFalha;
    std::string saida;
    std::string motivo;  // its beginning, up to the tool log's path
  };
  const std::string finalizado = "gbak:closing file, committing, and finishing.\n";
  const TCaso casos[] = {
      {"rename fails", true, finalizado, ""},
      {"output shows a failure", false, "gbak:writing data\ngbak:ERROR:segment error\n",
       "a saída do gbak mostra uma falha (ver "},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    test::TTempDir tmp;
    TFake fake;
    TConfig c = configComGbakFalso(tmp, fake);
    c.quantidade = 1;
    c.arquivosDaPassagem = std::make_shared<TArquivosDaPassagem>();
    if (caso.renomeFalha)
      c.renomear = [](const fs::path&, const fs::path&, std::error_code& ec) {
        ec = std::make_error_code(std::errc::permission_denied);
      };
    // An older generation of each kind, failed one included.
    fs::create_directories(tmp / "bk");
    for (const char* velho : {"BKP_VELHO_20170701_1530.FBK", "BKP_VELHO_20170701_1530.FBK.falhou"})
      test::writeFile(tmp / "bk" / velho, "geração anterior");
    std::this_thread::sleep_for(12ms);
    TJob j(c);
    {
      fake.controlar(caso.saida, 0, (tmp / "args").string());
      j.job->executarTarefa();
    }
    const fs::path falhou = tmp / "bk" / "BKP_EMPRESA_20170724_1530.FBK.falhou";
    EXPECT_EQ(test::readFile(falhou), "conteudo falso\n");
    const std::string log = (tmp / "log" / "BKP_EMPRESA_20170724_1530.log").string();
    const std::string motivo =
        (caso.renomeFalha ? "não foi possível renomear o backup para " +
                                (tmp / "bk" / "BKP_EMPRESA_20170724_1530.FBK").string() + ": " + "permissão negada"
                          : caso.motivo + log + ")") +
        "; o backup concluído foi mantido em " + falhou.string();
    const std::string hostCaminho = "localhost:/dados/EMPRESA.FDB";
    EXPECT_EQ(j.log->consumirTodas(),
              (std::vector<std::string>{"(Info): Banco: " + hostCaminho, "(Info): Executando backup",
                                        "(Erro): Falha no Backup", "(Erro): Erro: " + motivo,
                                        "(Info): Finalizado processo do banco: " + hostCaminho}));
    EXPECT_EQ(j.relatorios->reports().back(), "BACKUP_FAIL|Falha no backup: " + hostCaminho);

    // A later pass: its start clean-up takes what a killed gbak left and leaves the kept backup; its
    // retention (count 1) keeps its new backup and the newest failed one.
    test::writeFile(tmp / "bk" / "BKP_EMPRESA_20170724_1500.FBK.parcial", "cortado");
    TConfig depois = configComGbakFalso(tmp, fake);
    depois.quantidade = 1;
    TJob j2(depois);
    fake.controlar(finalizado, 0);
    j2.job->executarTarefa();
    EXPECT_EQ(test::fileNamesIn(tmp / "bk"),
              (std::set<std::string>{"BKP_EMPRESA_20170724_1530.FBK.falhou", "BKP_EMPRESA_20170724_1530_2.FBK"}))
        << ::testing::PrintToString(j2.log->lines());
  }
}

// A tool log on a full disk fails the step: the reason names the file and the system's reason. A small tmpfs of its own
// is the full disk.
TEST(ProcessBackupFerramentas, AToolLogThatCannotBeWrittenSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  test::TTempDir tmp;
  const fs::path cheio = tmp / "cheio";
  test::TDiscoPequeno disco(cheio, 16 * 1024);
  ASSERT_TRUE(disco.mounted()) << disco.error();
  disco.encher();
  TConfig c;
  c.banco = "/dados/EMPRESA.FDB";
  c.caminhoBackup = tmp / "bk";
  c.caminhoLog = cheio;
  TFake fake;
  c.gbak = fake.gbak();
  TJob j(c);
  fake.controlar("gbak:closing file, committing, and finishing.\n", 0);
  std::string backup, log, motivo;
  EXPECT_FALSE(j.backup->executar(backup, log, &motivo));
  EXPECT_EQ(motivo, "Não foi possível gravar o log " + log + ": " + "não há espaço livre no dispositivo");
  EXPECT_EQ(j.relatorios->reports().back(), "BACKUP_FAIL|Falha no backup: localhost:/dados/EMPRESA.FDB");
  EXPECT_TRUE(test::fileNamesIn(tmp / "bk").empty());
}

TEST(ProcessBackupFerramentas, TheRestoreNeverFollowsWhatAnotherUserPlantedInTheTemporaryFolder) {
  test::TTempDir db(true), tmp, alheia;
  test::firebird::createDatabase(db / "EMPRESA.FDB", "original");
  TConfig c;
  c.banco = (db / "EMPRESA.FDB").string();
  c.caminhoBackup = tmp / "bk";
  c.caminhoLog = tmp / "log";
  c.pastaTemporaria = tmp / "temp";
  fs::create_directories(c.pastaTemporaria);
  TJob j(c);
  std::string backup, log;
  ASSERT_TRUE(j.backup->executar(backup, log)) << test::readFile(log);

  // Links and a file under the names a restore once used or could guess: none is written, read or removed.
  const fs::path alvo = alheia / "copia-do-banco.fdb";
  fs::create_symlink(alvo, c.pastaTemporaria / "BKP_EMPRESA_20170724_1530.fdb");
  fs::create_directory_symlink(alheia.path(), c.pastaTemporaria / "BKP_EMPRESA_restauracao.000000");
  test::writeFile(c.pastaTemporaria / "BKP_EMPRESA_restauracao.111111", "someone else's file");

  std::string restaurado, logR;
  ASSERT_TRUE(j.restauracao->executar(backup, restaurado, logR)) << test::readFile(logR);
  esperarPastaPrivada(restaurado, c.pastaTemporaria, "BKP_EMPRESA");
  EXPECT_EQ(test::firebird::readMarker(restaurado), "original");
  EXPECT_FALSE(fs::exists(alvo));
  EXPECT_TRUE(test::fileNamesIn(alheia.path()).empty());
  EXPECT_EQ(test::readFile(c.pastaTemporaria / "BKP_EMPRESA_restauracao.111111"), "someone else's file");
  EXPECT_NO_THROW(j.restauracao->verificarBancoRestaurado(restaurado));

  // A file put in the restored one's place before the swap is refused, however it got there.
  const fs::path outro = fs::path(restaurado).parent_path() / "outro.fdb";
  fs::copy_file(restaurado, outro);
  fs::rename(outro, restaurado);
  EXPECT_THROW(j.restauracao->verificarBancoRestaurado(restaurado), std::runtime_error);

  // The step takes its folder with it; the planted entries stay as they were, also through the clean-up
  // of an interrupted pass, which removes only folders as the job makes them.
  const fs::path pasta = fs::path(restaurado).parent_path();
  j.restauracao.reset();
  EXPECT_FALSE(fs::exists(pasta));
  fs::create_directory(c.pastaTemporaria / "BKP_EMPRESA_restauracao.222222");  // open to all: not one of ours
  TJob(c).job->recuperarPasseInterrompido();
  EXPECT_EQ(test::fileNamesIn(c.pastaTemporaria),
            (std::set<std::string>{"BKP_EMPRESA_20170724_1530.fdb", "BKP_EMPRESA_restauracao.000000",
                                   "BKP_EMPRESA_restauracao.111111", "BKP_EMPRESA_restauracao.222222"}));
  EXPECT_TRUE(fs::is_symlink(c.pastaTemporaria / "BKP_EMPRESA_restauracao.000000"));
}

TEST(ProcessBackupFerramentas, ToolOutputIsMaskedInAnyLetterCaseAndAgainByTheSecondPass) {
  test::TTempDir tmp;
  TConfig c;
  c.banco = "/dados/EMPRESA.FDB";
  c.caminhoBackup = tmp / "bk";
  c.caminhoLog = tmp / "log";
  TFake fake;
  c.gbak = fake.gbak();
  TJob j(c);
  // Large output with the name in several cases, one of them far into the stream.
  std::string saida = "user ZUQTEV8MLRCWBSY\nzuqtev8mlrcwbsy;ZuqTev8MlrcWbsy\n";
  fake.controlar(saida, 0);
  std::string backup, log;
  ASSERT_TRUE(j.backup->executar(backup, log));
  EXPECT_EQ(test::readFile(log), "user Usuario Velto\nUsuario Velto;Usuario Velto\n");

  test::writeFile(tmp / "manual.log", "a ZUQTEV8mlrcwbsy b");
  j.contexto->ferramentas.ocultarUsuarioLog((tmp / "manual.log").string());
  EXPECT_EQ(test::readFile(tmp / "manual.log"), "a Usuario_Velto b");
  EXPECT_EQ(test::fileNamesIn(tmp.path()), (std::set<std::string>{"bk", "log", "manual.log"}));
  EXPECT_THROW(j.contexto->ferramentas.ocultarUsuarioLog((tmp / "nao-existe.log").string()), std::runtime_error);

  test::writeFile(tmp / "ruim.log", "x\nError: y\n");
  try {
    j.contexto->ferramentas.verificarLogProcesso((tmp / "ruim.log").string());
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Falha no processo");
  }
  EXPECT_NO_THROW(j.contexto->ferramentas.verificarLogProcesso(log));
}

TEST(ProcessBackupFerramentas, AnEmptyFolderSettingIsAnErrorAfterTheStartReport) {
  TConfig c;
  c.banco = "/dados/EMPRESA.FDB";
  TFake fake;
  c.gbak = fake.gbak();
  TJob j(c);
  std::string backup, log;
  EXPECT_THROW(j.backup->executar(backup, log), std::runtime_error);
  EXPECT_EQ(j.relatorios->reports(),
            std::vector<std::string>{"BACKUP_START|Iniciando backup do banco: localhost:/dados/EMPRESA.FDB"});
}

// Either archiver makes the same archive: a zip with the backup, then the tool log, under their names, that
// 7z tests and unpacks to the same bytes. The service's own writer can begin with the backup while the
// restore runs and add the log later.
TEST(ProcessBackupFerramentas, CompressionPacksBackupAndToolLogAsAZipThatUnpacks) {
  enum class TModo { interno, antecipado, seteZip };
  for (const TModo modo : {TModo::interno, TModo::antecipado, TModo::seteZip}) {
    SCOPED_TRACE(static_cast<int>(modo));
    test::TTempDir tmp;
    TConfig c;
    c.banco = "/dados/EMPRESA.FDB";
    c.caminhoBackup = tmp / "bk";
    c.caminhoLog = tmp / "log";
    c.pastasProgramas = {"/usr/bin"};
    c.compressaoMenor = modo == TModo::seteZip;
    fs::create_directories(c.caminhoBackup);
    fs::create_directories(c.caminhoLog);
    TJob j(c);
    const fs::path backup = c.caminhoBackup / "BKP_EMPRESA_20170724_1530.FBK";
    const fs::path log = c.caminhoLog / "BKP_EMPRESA_20170724_1530_RESTORE.log";
    std::string conteudo;
    for (int i = 0; i < 20000; ++i) conteudo += "linha " + std::to_string(i * 7919 % 10007) + ";";
    test::writeFile(backup, conteudo);
    if (modo == TModo::antecipado) {
      j.compactacao->antecipar(backup.string());
      test::writeFile(log, "gbak:finishing\n");  // the restore's log is written while the archive begins
    } else {
      test::writeFile(log, "gbak:finishing\n");
    }

    j.compactacao->executar(backup.string(), log.string());
    const fs::path zip = c.caminhoBackup / "BKP_EMPRESA_20170724_1530.zip";
    ASSERT_TRUE(fs::exists(zip));
    std::string lista;
    ASSERT_EQ(test::runShell("7z l -slt '" + zip.string() + "'", &lista), 0) << lista;
    const auto entradaBackup = lista.find("Path = BKP_EMPRESA_20170724_1530.FBK\n");
    const auto entradaLog = lista.find("Path = BKP_EMPRESA_20170724_1530_RESTORE.log\n");
    ASSERT_NE(entradaBackup, std::string::npos) << lista;
    ASSERT_NE(entradaLog, std::string::npos) << lista;
    EXPECT_LT(entradaBackup, entradaLog) << "the log is the last entry";
    EXPECT_NE(lista.find("Type = zip"), std::string::npos) << lista;
    EXPECT_NE(lista.find("Method = Deflate"), std::string::npos) << lista;
    ASSERT_EQ(test::runShell("cd '" + tmp.path().string() + "' && 7z x -oextraido '" + zip.string() + "'"), 0);
    EXPECT_EQ(test::readFile(tmp / "extraido" / "BKP_EMPRESA_20170724_1530.FBK"), conteudo);
    EXPECT_EQ(test::readFile(tmp / "extraido" / "BKP_EMPRESA_20170724_1530_RESTORE.log"), "gbak:finishing\n");
    EXPECT_EQ(test::fileNamesIn(c.caminhoBackup),
              (std::set<std::string>{"BKP_EMPRESA_20170724_1530.FBK", "BKP_EMPRESA_20170724_1530.zip"}));
    EXPECT_EQ(j.relatorios->reports(),
              (std::vector<std::string>{"COMPACTAR_START|Compactando o backup: localhost:/dados/EMPRESA.FDB",
                                        "COMPACTAR_SUCCESS|Backup compactado: localhost:/dados/EMPRESA.FDB"}));
  }
}

// The service's own writer fails like 7z does: the step's error with the reason, no archive left; an
// archive begun early and then dropped (the restore failed) leaves nothing either.
TEST(ProcessBackupFerramentas, TheServicesOwnArchiverFailsWithTheReasonAndLeavesNoArchive) {
  test::TTempDir tmp;
  TConfig c;
  c.banco = "/dados/EMPRESA.FDB";
  c.caminhoBackup = tmp / "bk";
  c.caminhoLog = tmp / "bk";
  fs::create_directories(c.caminhoBackup);
  TJob j(c);
  const fs::path backup = tmp / "bk" / "BKP_E.FBK";
  try {
    j.compactacao->executar(backup.string(), (tmp / "bk" / "BKP_E.log").string());
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("Falha ao compactar o backup: não foi possível ler " + backup.string() + ": ", 0),
        0u)
        << e.what();
  }
  EXPECT_TRUE(test::fileNamesIn(tmp / "bk").empty());

  test::writeFile(backup, std::string(1 << 20, 'b'));
  j.compactacao->antecipar(backup.string());
  j.compactacao->descartarAntecipada();
  EXPECT_EQ(test::fileNamesIn(tmp / "bk"), std::set<std::string>{"BKP_E.FBK"});
}

// Retention deletes older backups and compression deletes the backup file right after these steps, so
// what they made must be on disk before it counts; a disk that cannot flush it fails the step.
TEST(ProcessBackupFerramentas, BackupAndArchiveAreFlushedToDiskBeforeTheyCount) {
  for (const bool falhar : {false, true}) {
    SCOPED_TRACE(falhar ? "flush fails" : "flush works");
    test::TTempDir tmp;
    TConfig c;
    c.banco = "/dados/EMPRESA.FDB";
    c.caminhoBackup = tmp / "bk";
    c.caminhoLog = tmp / "bk";
    TFake fake;
    c.gbak = fake.gbak();
    c.pastasProgramas = {"/usr/bin"};
    std::vector<std::string> sincronizados;
    c.sincronizar = [&](const fs::path& arquivo) {
      if (falhar) throw std::system_error(EIO, std::system_category(), "Falha ao gravar " + arquivo.string());
      sincronizados.push_back(arquivo.filename().string());
    };
    TJob j(c);
    fake.controlar("ok\n", 0, (tmp / "args").string());
    std::string backup, log;
    std::string motivo;
    EXPECT_EQ(j.backup->executar(backup, log, &motivo), !falhar);
    const std::string parcial = fs::path(test::linhasDe(test::readFile(tmp / "args"))[6]).filename().string();
    EXPECT_EQ(motivo, falhar ? "Falha ao gravar " + (tmp / "bk" / parcial).string() + ": " +
                                   std::system_category().message(EIO) + "; o backup concluído foi mantido em " +
                                   (tmp / "bk" / "BKP_EMPRESA_20170724_1530.FBK.falhou").string()
                             : "");
    EXPECT_EQ(j.relatorios->reports().back(),
              falhar ? "BACKUP_FAIL|Falha no backup: localhost:/dados/EMPRESA.FDB"
                     : "BACKUP_SUCCESS|Backup finalizado com sucesso: localhost:/dados/EMPRESA.FDB");
    if (falhar) {
      // Whole, but maybe not on disk: no backup counts; what gbak wrote is kept under a name saying so.
      EXPECT_EQ(test::fileNamesIn(tmp / "bk"),
                (std::set<std::string>{"BKP_EMPRESA_20170724_1530.FBK.falhou", "BKP_EMPRESA_20170724_1530.log"}));
    } else {
      EXPECT_EQ(sincronizados, (std::vector<std::string>{parcial, "BKP_EMPRESA_20170724_1530.FBK"}));
    }

    // The archive of a backup that is there.
    test::writeFile(backup, "b");
    sincronizados.clear();
    if (falhar) {
      EXPECT_THROW(j.compactacao->executar(backup, log), std::system_error);
      EXPECT_EQ(j.relatorios->reports().back(), "COMPACTAR_START|Compactando o backup: localhost:/dados/EMPRESA.FDB");
      EXPECT_FALSE(fs::exists(tmp / "bk" / "BKP_EMPRESA_20170724_1530.zip")) << "no archive counts";
      EXPECT_TRUE(fs::exists(backup)) << "the backup stays";
    } else {
      j.compactacao->executar(backup, log);
      EXPECT_EQ(sincronizados,
                (std::vector<std::string>{"BKP_EMPRESA_20170724_1530.zip.parcial", "BKP_EMPRESA_20170724_1530.zip"}));
    }
  }
}

TEST(ProcessBackupFerramentas, MissingOrFailingArchiverEndsTheStepWithItsError) {
  struct Caso {
    const char* nome;
    bool semPrograma;
    int codigo;
    std::string erro;
  };
  const Caso casos[] = {
      {"missing", true, 0, "Programa 7z não foi encontrado na pasta do Velto Menu"},
      {"failing", false, 2, "Falha ao compactar o backup: 2"},
      {"failing 7", false, 7, "Falha ao compactar o backup: 7"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    test::TTempDir tmp;
    fs::create_directories(tmp / "vazia");
    TConfig c;
    c.banco = "/dados/EMPRESA.FDB";
    c.caminhoBackup = tmp / "bk";
    c.caminhoLog = tmp / "bk";
    TFake fake;
    c.pastasProgramas = {caso.semPrograma ? tmp / "vazia" : fake.pasta()};
    c.compressaoMenor = true;
    fs::create_directories(c.caminhoBackup);
    TJob j(c);
    test::writeFile(tmp / "bk" / "BKP_E.FBK", "b");
    test::writeFile(tmp / "bk" / "BKP_E.log", "l");
    fake.controlar("", caso.codigo);
    try {
      j.compactacao->executar((tmp / "bk" / "BKP_E.FBK").string(), (tmp / "bk" / "BKP_E.log").string());
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), caso.erro);
    }
    EXPECT_EQ(j.relatorios->reports(),
              std::vector<std::string>{"COMPACTAR_START|Compactando o backup: localhost:/dados/EMPRESA.FDB"});
    EXPECT_EQ(test::fileNamesIn(tmp / "bk"), (std::set<std::string>{"BKP_E.FBK", "BKP_E.log"})) << "no archive left";
  }
}

namespace {
void criarEmOrdem(const fs::path& pasta, const std::vector<std::string>& nomes) {
  fs::create_directories(pasta);
  for (const auto& n : nomes) {
    test::writeFile(pasta / n, n);
    std::this_thread::sleep_for(12ms);  // creation times must differ
  }
}
}  // namespace

TEST(ProcessBackupFerramentas, RetentionKeepsTheNewestOfEachKindAcrossDatabasesAndProducers) {
  test::TTempDir tmp;
  TConfig c;
  c.banco = "/dados/EMPRESA.FDB";
  c.caminhoBackup = tmp / "bk";
  c.caminhoLog = tmp / "log";
  c.quantidade = 3;
  // Oldest first. The name with the latest time stamp is the oldest file. FILIAL shares the prefix and
  // the count; a hand-made file with the prefix counts as well.
  criarEmOrdem(c.caminhoBackup,
               {"BKP_EMPRESA_20990101_0000.FBK", "BKP_FILIAL_20170101_0000.FBK", "BKP_manual.fbk",
                "BKP_EMPRESA_20170102_0000.FBK", "BKP_FILIAL_20170102_0000.FBK", "BKP_EMPRESA_20170101_0000.zip",
                "BKP_FILIAL_20170101_0000.zip", "BKP_EMPRESA_20170102_0000.zip", "BKP_FILIAL_20170102_0000.zip",
                // Not ours: other prefix, other extension, and a backup cut off mid-run.
                "OUTRO_20170101_0000.FBK", "BKP_EMPRESA_20170101_0000.txt", "BKP_EMPRESA_20170103_0000.FBK.parcial",
                // The archive writer's temporary file of a cut-off run goes, in the Linux form
                // (six letters or digits) and the Windows one (eight hexadecimal digits); other
                // names stay.
                "BKP_EMPRESA_20170103_0000.zip.parcial.a1B2c3", "BKP_EMPRESA_20170103_0000.zip.parcial.old.x",
                "BKP_EMPRESA_20170104_0000.zip.parcial.0a1b2c3d", "BKP_EMPRESA_20170104_0000.zip.parcial.0a1b2c3g",
                "BKP_EMPRESA_20170104_0000.zip.parcial.0a1b2c3", "BKP_EMPRESA_20170104_0000.zip.parcial.0a1b2c3d4"});
  criarEmOrdem(c.caminhoLog, {"BKP_EMPRESA_20170101_0000.log", "BKP_EMPRESA_20170101_0000_RESTORE.log",
                              "BKP_FILIAL_20170101_0000.log", "BKP_FILIAL_20170101_0000_RESTORE.log"});
  TJob j(c);
  j.retencao->executar();

  EXPECT_EQ(test::fileNamesIn(c.caminhoBackup),
            (std::set<std::string>{
                "BKP_EMPRESA_20170101_0000.txt", "BKP_EMPRESA_20170102_0000.FBK", "BKP_EMPRESA_20170102_0000.zip",
                "BKP_EMPRESA_20170103_0000.zip.parcial.old.x", "BKP_EMPRESA_20170104_0000.zip.parcial.0a1b2c3g",
                "BKP_EMPRESA_20170104_0000.zip.parcial.0a1b2c3", "BKP_EMPRESA_20170104_0000.zip.parcial.0a1b2c3d4",
                "BKP_FILIAL_20170101_0000.zip", "BKP_FILIAL_20170102_0000.FBK", "BKP_FILIAL_20170102_0000.zip",
                "BKP_manual.fbk", "OUTRO_20170101_0000.FBK"}));
  // Backup and restore logs share one count.
  EXPECT_EQ(test::fileNamesIn(c.caminhoLog),
            (std::set<std::string>{"BKP_EMPRESA_20170101_0000_RESTORE.log", "BKP_FILIAL_20170101_0000.log",
                                   "BKP_FILIAL_20170101_0000_RESTORE.log"}));
  EXPECT_EQ(j.log->consumirTodas(), (std::vector<std::string>{"(Info): Verificando existência de backups antigos",
                                                              "(Info): Verificação concluída"}));
}

TEST(ProcessBackupFerramentas, RetentionCountZeroAndMissingFolders) {
  struct Caso {
    const char* nome;
    int quantidade;
    bool semPastaBackup;
    std::set<std::string> restamBackup, restamLog;
  };
  const Caso casos[] = {
      {"count 0 keeps the newest of each kind", 0, false, {"BKP_B.FBK", "BKP_B.zip", "OUTRO.FBK"}, {"BKP_B.log"}},
      // A missing backup folder ends the passes quietly: the log pass does not run either.
      {"missing backup folder", 0, true, {}, {"BKP_A.log", "BKP_B.log"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    test::TTempDir tmp;
    TConfig c;
    c.banco = "/dados/EMPRESA.FDB";
    c.caminhoBackup = tmp / "bk";
    c.caminhoLog = tmp / "log";
    c.quantidade = caso.quantidade;
    if (!caso.semPastaBackup)
      criarEmOrdem(c.caminhoBackup, {"BKP_A.FBK", "BKP_A.zip", "BKP_B.FBK", "BKP_B.zip", "OUTRO.FBK"});
    criarEmOrdem(c.caminhoLog, {"BKP_A.log", "BKP_B.log"});
    TJob j(c);
    EXPECT_NO_THROW(j.retencao->executar());
    EXPECT_EQ(test::fileNamesIn(c.caminhoBackup), caso.restamBackup);
    EXPECT_EQ(test::fileNamesIn(c.caminhoLog), caso.restamLog);
    EXPECT_EQ(j.log->lines().back(), "(Info): Verificação concluída");
    EXPECT_EQ(
        j.log->consumirCada(
            "(Erro): Quantidade de backups a manter inválida (lida como 0): mantido o arquivo mais novo de cada tipo"),
        1u);
  }
}

// The usual settings (no prefix, extension FDB) with the backups in the folder of the databases: the mask
// matches the live database files too, and they are older than every backup.
TEST(ProcessBackupFerramentas, RetentionNeverDeletesADatabaseThatMatchesTheMask) {
  test::TTempDir dados(true);
  test::firebird::createDatabase(dados / "EMPRESA.FDB", "empresa");
  test::firebird::createDatabase(dados / "FILIAL.FDB", "filial");
  std::this_thread::sleep_for(12ms);
  TConfig c;
  c.banco = (dados / "EMPRESA.FDB").string();
  c.caminhoBackup = dados.path();
  c.caminhoLog = dados / "log";
  c.prefixo = "";
  c.extensao = "FDB";
  c.quantidade = 1;
  criarEmOrdem(c.caminhoBackup, {"EMPRESA_20170101_0000.FDB", "FILIAL_20170101_0000.FDB", "EMPRESA_20170102_0000.FDB"});
  TJob j(c);
  j.retencao->executar();

  EXPECT_EQ(test::fileNamesIn(c.caminhoBackup),
            (std::set<std::string>{"EMPRESA.FDB", "EMPRESA_20170102_0000.FDB", "FILIAL.FDB"}));
  EXPECT_EQ(test::firebird::readMarker("localhost:" + (dados / "EMPRESA.FDB").string()), "empresa");
  EXPECT_EQ(test::firebird::readMarker("localhost:" + (dados / "FILIAL.FDB").string()), "filial");
}

TEST(ProcessBackupFerramentas, TemporaryBackupNameNeverMatchesARetentionMask) {
  // Even an extension chosen to collide with the temporary suffix gets a name outside the masks.
  for (const std::string ext : {"FBK", "parcial", "PARCIAL", "log", "zip"}) {
    SCOPED_TRACE(ext);
    test::TTempDir tmp;
    TConfig c;
    c.banco = "/dados/EMPRESA.FDB";
    c.extensao = ext;
    c.caminhoBackup = tmp / "bk";
    c.caminhoLog = tmp / "log";
    TFake fake;
    c.gbak = fake.gbak();
    c.quantidade = 0;
    TJob j(c);
    fake.controlar("ok\n", 0, (tmp / "args").string());
    std::string backup, log;
    ASSERT_TRUE(j.backup->executar(backup, log));
    const std::string parcial = fs::path(test::linhasDe(test::readFile(tmp / "args"))[6]).filename().string();
    for (const std::string& mascara : std::vector<std::string>{"BKP_*." + ext, "BKP_*.zip", "BKP_*.log"})
      EXPECT_FALSE(correspondeMascara(parcial, mascara)) << parcial << " ~ " << mascara;
    // A leftover under that name, or in a server's folder of this database, as an interrupted run leaves
    // them, goes with the next retention pass.
    test::writeFile(tmp / "bk" / parcial, "cut off");
    test::writeFile(tmp / "bk" / "OUTRO.FBK.parcial", "not ours");
    fs::create_directories(tmp / "bk" / "BKP_EMPRESA_servidor.a1B2c3");
    test::writeFile(tmp / "bk" / "BKP_EMPRESA_servidor.a1B2c3" / parcial, "cut off");
    fs::create_directories(tmp / "bk" / "BKP_OUTRO_servidor.a1B2c3");
    j.retencao->executar();
    // The backup just made is the newest of its kind, which even a count of 0 keeps.
    EXPECT_EQ(test::fileNamesIn(tmp / "bk"), (std::set<std::string>{fs::path(backup).filename().string(),
                                                                    "BKP_OUTRO_servidor.a1B2c3", "OUTRO.FBK.parcial"}));
    // A count of 0 is one the retention cannot take as it stands, and says so.
    EXPECT_GE(
        j.log->consumirCada("(Erro): Quantidade de backups a manter inválida (lida como 0): mantido o arquivo mais "
                            "novo de cada tipo"),
        1u);
  }
}

// Runs only inside the traced copy that the next test starts.
TEST(ProcessBackupFerramentas, DebuggerLineInsideTracedProcess) {
  if (!std::getenv("VELTO_TESTE_SOB_DEPURADOR")) GTEST_SKIP() << "started by UnderADebuggerTheCommandLineIsLogged";
  ASSERT_TRUE(platform::debuggerAttached());
  test::TTempDir tmp;
  TConfig c;
  c.banco = "/dados/EMPRESA.FDB";
  c.caminhoBackup = tmp / "bk";
  c.caminhoLog = tmp / "log";
  TFake fake;
  c.gbak = fake.gbak();
  TJob j(c);
  std::string backup, log;
  ASSERT_TRUE(j.backup->executar(backup, log));
  auto linhasLog = j.log->lines();
  ASSERT_EQ(linhasLog.size(), 1u);
  const std::string& l = linhasLog[0];
  EXPECT_EQ(l.rfind("(Info): ", 0), 0u);
  for (const std::string& parte : std::vector<std::string>{"ISC_USER=*** ISC_PASSWORD=*** ", fake.gbak(),
                                                           " -b -g -l -t -v localhost:/dados/EMPRESA.FDB "})
    EXPECT_NE(l.find(parte), std::string::npos) << parte << " in " << l;
  // Neither secret of the maintenance login: masked as in the tool logs.
  EXPECT_EQ(l.find(test::firebird::kMaintenancePassword), std::string::npos) << l;
  EXPECT_EQ(l.find(test::firebird::kMaintenanceUser), std::string::npos) << l;
}

TEST(ProcessBackupFerramentas, UnderADebuggerTheCommandLineIsLoggedWithoutTheMaintenanceLogin) {
  // strace attaches as a tracer, which is what the debugger check looks at.
  std::string saida;
  int rc = test::runShell("VELTO_TESTE_SOB_DEPURADOR=1 ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null /proc/" +
                              std::to_string(::getpid()) +
                              "/exe --gtest_filter=ProcessBackupFerramentas.DebuggerLineInsideTracedProcess",
                          &saida);
  EXPECT_EQ(rc, 0) << saida;
  EXPECT_NE(saida.find("[  PASSED  ] 1 test"), std::string::npos) << saida;
}
