// The built service's commands end to end, run as a person runs them: RUN, STATUS and CHECK.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/TextoUtil.h"
#include "platform/Arquivos.h"
#include "platform/TextoSistema.h"
#include "service/ConfiguracaoE2e.h"
#include "service/ServicoE2e.h"
#include "support/CephS3.h"
#include "support/FerramentaFalsa.h"
#include "support/HttpTestServer.h"
#include "support/ProcessoTeste.h"
#include "support/TestSupport.h"
#include "support/TinyproxyFixture.h"
#include "util/Texto.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- The operator's commands, run as a person runs them -------------------------------------------

// Columns of a UTF-8 line: one per code point.
size_t larguraUtf8(const std::string& texto) {
  return static_cast<size_t>(
      std::count_if(texto.begin(), texto.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The commands of the copied executable, output and errors together. With `terminal` the output is a
// pseudo-terminal, as in a person's shell; without, a pipe.
class ComandosE2eTest : public ServicoE2eTest {
 protected:
  int comando(const std::vector<std::string>& argumentos, std::string& saida, bool terminal = false,
              const fs::path& tmpdir = {}, const std::string& path = "") {
    return executar(FBase / "servico" / "velto-backup-tool", argumentos, saida, terminal,
                    tmpdir.empty() ? FBase.path() : tmpdir, path);
  }
  static int executar(const fs::path& executavel, const std::vector<std::string>& argumentos, std::string& saida,
                      bool terminal, const fs::path& tmpdir, const std::string& path) {
    TOpcoesProcesso opcoes{.programa = executavel,
                           .argumentos = argumentos,
                           .ambiente = {{"TMPDIR", tmpdir.string()}, {"NOTIFY_SOCKET", std::nullopt}},
                           .terminal = terminal};
    if (!path.empty()) opcoes.ambiente.emplace_back("PATH", path);
    return executarProcesso(opcoes, &saida, std::chrono::minutes(10));
  }
  nlohmann::json estadoJson() {
    std::string saida;
    EXPECT_EQ(comando({"STATUS", "--json"}, saida), 0) << saida;
    return nlohmann::json::parse(saida, nullptr, false);
  }
  // Several tables with rows, so that gbak's verbose output has something to count.
  static void criarBancoComTabelas(const fs::path& banco) {
    firebird::createDatabase(banco, "original");
    ASSERT_EQ(firebird::isql("localhost:" + banco.string(),
                             "CREATE TABLE T1 (X INTEGER);\nCREATE TABLE T2 (X INTEGER);\nCREATE TABLE T3 (X "
                             "INTEGER);\nCOMMIT;\nINSERT INTO T1 VALUES (1);\nINSERT INTO T2 VALUES (2);\nCOMMIT;")
                  .find("Statement failed"),
              std::string::npos);
  }
};

TEST_F(ComandosE2eTest, RunBacksUpEveryDatabaseOrTheOneNamedAndStatusShowsIt) {
  const fs::path empresa = FBase / "EMPRESA.FDB";
  const fs::path filial = FBase / "FILIAL.FDB";
  firebird::createDatabase(empresa, "empresa");
  firebird::createDatabase(filial, "filial");
  // A time that is not now: RUN takes its options, and no service runs here anyway.
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"03:00", true, true, false}, {empresa, filial})));

  std::string saida;
  ASSERT_EQ(comando({"RUN"}, saida), 0) << saida;
  EXPECT_NE(saida.find("compactar sim, restaurar sim, substituir não"), std::string::npos) << saida;
  const auto linhas = log();
  EXPECT_EQ(contar(linhas, "Execução manual (RUN)"), 1u);
  EXPECT_EQ(contar(linhas, "Restauração concluída"), 2u);
  EXPECT_EQ(contar(linhas, "Compactação concluída"), 2u);
  EXPECT_EQ(contar(linhas, "(Erro): "), 0u);
  EXPECT_EQ(test::fileNamesIn(FBase / "backup").size(), 2u);
  // The same reports as a scheduled pass: start and success of backup, restore and compression, per database.
  EXPECT_EQ(FHttp.requests().size(), 12u);

  auto estado = estadoJson();
  ASSERT_EQ(estado["bancos"].size(), 2u) << estado.dump();
  for (const auto& b : estado["bancos"]) {
    EXPECT_EQ(b["ultimaPassagem"]["resultado"], "sucesso") << b.dump();
    EXPECT_EQ(b["ultimaPassagem"]["origem"], "RUN");
    EXPECT_TRUE(b["ultimaPassagem"]["compactado"]["tamanho"].is_number()) << b.dump();
    EXPECT_TRUE(b["ultimaRestauracaoVerificada"].is_string()) << b.dump();
  }

  // One database by its file name, in another letter case: only that one gets a second archive.
  ASSERT_EQ(comando({"RUN", "filial.fdb"}, saida), 0) << saida;
  size_t filiais = 0;
  for (const auto& nome : test::fileNamesIn(FBase / "backup")) filiais += nome.rfind("E2E_FILIAL_", 0) == 0;
  EXPECT_EQ(filiais, 2u);
  EXPECT_EQ(test::fileNamesIn(FBase / "backup").size(), 3u);
  EXPECT_EQ(comando({"RUN", "NAOEXISTE.FDB"}, saida), 2);
  EXPECT_NE(saida.find("Nenhum banco configurado corresponde a \"NAOEXISTE.FDB\""), std::string::npos) << saida;

  ASSERT_EQ(comando({"STATUS"}, saida), 0) << saida;
  EXPECT_NE(saida.find("localhost:" + empresa.string()), std::string::npos) << saida;
  // Each database's row; where the table is too wide for 120 columns, under the database on a line of its own.
  std::istringstream linhasStatus(saida);
  size_t emDia = 0;
  std::string anterior;
  for (std::string l; std::getline(linhasStatus, l); anterior = l) {
    EXPECT_LE(larguraUtf8(l), 120u) << l;
    const bool doBanco =
        l.rfind("localhost:", 0) == 0 || (anterior.rfind("localhost:", 0) == 0 && l.rfind("  ", 0) == 0);
    emDia += doBanco && l.find("  sucesso  ") != std::string::npos && l.ends_with("  OK");
  }
  EXPECT_EQ(emDia, 2u) << saida;
}

TEST_F(ComandosE2eTest, RunIsRefusedWhileAnotherProcessHoldsThePass) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"03:00", false, false, false}, {banco})));
  {
    // What the service holds during a scheduled pass.
    auto trava = platform::TFileLock::tryLock(FBase / "servico" / "VeltoBackupPassagem.lock");
    ASSERT_TRUE(trava);
    std::string saida;
    EXPECT_EQ(comando({"RUN"}, saida), 1);
    EXPECT_NE(saida.find("Uma passagem de backup já está em execução para esta configuração (processo " +
                         std::to_string(::getpid()) + "); RUN não foi executado"),
              std::string::npos)
        << saida;
    EXPECT_TRUE(test::fileNamesIn(FBase / "backup").empty());
  }
  std::string saida;
  EXPECT_EQ(comando({"RUN"}, saida), 0) << saida;
  EXPECT_EQ(test::fileNamesIn(FBase / "backup").size(), 1u);
}

// The pass lock as a FIFO: RUN refuses at once with the reason instead of blocking.
TEST_F(ComandosE2eTest, RunRefusesAPassLockThatIsNoRegularFile) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"03:00", false, false, false}, {banco})));
  const fs::path trava = FBase / "servico" / "VeltoBackupPassagem.lock";
  ASSERT_EQ(::mkfifo(trava.c_str(), 0600), 0);
  std::string saida;
  EXPECT_EQ(comando({"RUN"}, saida), 1);
  EXPECT_NE(saida.find("Não foi possível usar a trava de passagem " + trava.string() + ": " + trava.string() +
                       ": não é um arquivo comum (FIFO)"),
            std::string::npos)
      << saida;
  EXPECT_TRUE(test::fileNamesIn(FBase / "backup").empty());
}

// A step that fails makes RUN's exit code 1, and STATUS shows the failure and keeps the last verified backup.
TEST_F(ComandosE2eTest, AFailedStepExitsWithOneAndStatusShowsIt) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"03:00", false, true, false}, {banco})));
  std::string saida;
  ASSERT_EQ(comando({"RUN"}, saida), 0) << saida;
  const auto verificada = estadoJson()["bancos"][0]["ultimaRestauracaoVerificada"];
  ASSERT_TRUE(verificada.is_string());

  // The restore has no temporary folder to put its database in.
  EXPECT_EQ(comando({"RUN"}, saida, false, FBase / "nao-existe"), 1) << saida;
  EXPECT_NE(saida.find("Restaurando backup"), std::string::npos) << saida;
  auto estado = estadoJson();
  EXPECT_EQ(estado["bancos"][0]["ultimaPassagem"]["resultado"], "falha") << estado.dump();
  EXPECT_EQ(estado["bancos"][0]["ultimaPassagem"]["etapas"][1]["etapa"], "restauracao");
  EXPECT_EQ(estado["bancos"][0]["ultimaPassagem"]["etapas"][1]["resultado"], "falha");
  EXPECT_EQ(estado["bancos"][0]["ultimaRestauracaoVerificada"], verificada);
  ASSERT_EQ(comando({"STATUS"}, saida), 0) << saida;
  EXPECT_NE(saida.find("Falhas da última passagem:"), std::string::npos) << saida;

  // A database the server does not have: the backup fails.
  writeFile(FServico.configuracao(),
            xmlConfiguracao(configuracao({"03:00", false, false, false}, {FBase / "NAOEXISTE.FDB"})));
  EXPECT_EQ(comando({"RUN"}, saida), 1) << saida;
  EXPECT_NE(saida.find("Falha no Backup"), std::string::npos) << saida;
}

// On a terminal the progress is one line redrawn in place; in a pipe only plain lines, never a control sequence.
TEST_F(ComandosE2eTest, ProgressIsRedrawnOnATerminalAndPlainLinesOtherwise) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  criarBancoComTabelas(banco);
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"03:00", false, true, false}, {banco})));
  const std::string onde = "Banco 1 de 1 (localhost:" + banco.string() + "): ";

  std::string saida;
  ASSERT_EQ(comando({"RUN"}, saida, true), 0) << saida;
  EXPECT_NE(saida.find("\r\033[K" + onde + "Backup, tabela "), std::string::npos) << saida;
  // Four tables with data (MARKER, T1, T2, T3), counted from the system tables.
  EXPECT_NE(saida.find("de 4 tabelas ("), std::string::npos) << saida;
  EXPECT_NE(saida.find("\r\033[K" + onde + "Restauração"), std::string::npos) << saida;
  EXPECT_NE(saida.find("Executando backup"), std::string::npos) << saida;

  ASSERT_EQ(comando({"RUN"}, saida, false), 0) << saida;
  EXPECT_EQ(saida.find('\033'), std::string::npos) << saida;
  EXPECT_EQ(saida.find('\r'), std::string::npos) << saida;
  EXPECT_NE(saida.find("\n(Info): Executando backup\n"), std::string::npos) << saida;
  EXPECT_NE(saida.find(onde + "Backup, tabela "), std::string::npos) << saida;
}

// CHECK on a good configuration, and on one broken in each way a person can get it wrong: every failure is
// a FAIL line naming the check, and the exit code says whether anything failed.
TEST_F(ComandosE2eTest, CheckPassesOnAGoodConfigurationAndNamesEachFailure) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  struct TCaso {
    const char* nome;
    std::function<void(TConfiguracaoTeste&)> mudar;
    std::string de, para;  // a text of the XML replaced
    std::string path;      // PATH of the command
    std::string falha;     // what the FAIL line's check is called
    std::string motivo;    // and the start of its reason
  };
  // A PATH where gbak is found without the isql that the replacement runs beside it.
  const fs::path soGbak = FBase / "so-gbak";
  fs::create_directories(soGbak);
  fs::create_symlink("/usr/bin/gbak", soGbak / "gbak");
  const std::vector<TCaso> casos = {
      {"good", {}, "", "", "", "", ""},
      {"missing tool", {}, "", "", "/nao-existe", "gbak", "não encontrado ao lado do executável ("},
      {"missing isql for a replacement",
       [](TConfiguracaoTeste& c) {
         c.horario.restaurar = true;
         c.horario.substituir = true;
       },
       "", "", soGbak.string(), "isql",
       "não encontrado ao lado do gbak (" + soGbak.string() + ") e no PATH (isql-fb): instale firebird3.0-utils"},
      {"unwritable folder", [](TConfiguracaoTeste& c) { c.caminhoBackup = "/etc/passwd/backup"; }, "", "", "",
       "Pasta de backup", "/etc/passwd/backup/ não pode ser criada"},
      {"wrong password",
       [](TConfiguracaoTeste& c) { c.extrasBackupTool = "<senhaManutencao>ZXJyYWRh</senhaManutencao>"; }, "", "", "",
       "Banco 1: conexão", "usuário ou senha recusados"},
      {"unreachable server",
       {},
       "<hostName>localhost</hostName>",
       "<hostName>127.0.0.1/1</hostName>",
       "",
       "Banco 1: conexão",
       "servidor inacessível"},
      {"endpoint down", [](TConfiguracaoTeste& c) { c.url = "http://127.0.0.1:1/addLogBackup.php"; }, "", "", "",
       "Relatórios de status", "http://127.0.0.1:1/addLogBackup.php não alcançado"},
      {"endpoint name unknown", [](TConfiguracaoTeste& c) { c.url = "http://status.velto.invalid/addLogBackup.php"; },
       "", "", "", "Relatórios de status", "status.velto.invalid/addLogBackup.php não alcançado (Could not resolve"},
      {"no schedule", [](TConfiguracaoTeste& c) { c.horario.todosOsDias = false; }, "", "", "", "Horários",
       "nenhum horário com ao menos um dia"},
  };
  // A line of the table that starts with `resultado` and holds both texts.
  const auto linha = [](const std::string& saida, const std::string& resultado, const std::string& a,
                        const std::string& b) {
    std::istringstream in(saida);
    std::string l;
    while (std::getline(in, l))
      if (l.rfind(resultado + " ", 0) == 0 && l.find(a) != std::string::npos && l.find(b) != std::string::npos)
        return true;
    return false;
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    auto c = configuracao({"03:00", true, true, false}, {banco});
    if (caso.mudar) caso.mudar(c);
    std::string xml = xmlConfiguracao(c);
    if (!caso.de.empty()) xml.replace(xml.find(caso.de), caso.de.size(), caso.para);
    writeFile(FServico.configuracao(), xml);
    std::string saida;
    const int codigo = comando({"CHECK"}, saida, false, {}, caso.path);
    if (caso.falha.empty()) {
      EXPECT_EQ(codigo, 0) << saida;
      EXPECT_EQ(saida.find("FAIL"), std::string::npos) << saida;
      EXPECT_NE(saida.find("\nBanco 1: localhost:" + banco.string() + "\n"), std::string::npos) << saida;
      EXPECT_TRUE(linha(saida, "OK", "Banco 1: conexão", "conectado com o usuário de manutenção")) << saida;
      EXPECT_TRUE(linha(saida, "OK", "Relatórios de status",
                        FHttp.url("/addLogBackup.php") + " alcançado: conexão aceita em 127.0.0.1:" +
                            std::to_string(FHttp.port()) + " (nenhum relatório enviado)"))
          << saida;
      EXPECT_EQ(saida.find(firebird::kMaintenanceUser), std::string::npos) << saida;
      EXPECT_EQ(saida.find("ZUQTEV8MLRCWBSY"), std::string::npos) << saida;
      EXPECT_NE(saida.find("Tudo pronto para o backup"), std::string::npos) << saida;
    } else {
      EXPECT_EQ(codigo, 1) << saida;
      EXPECT_TRUE(linha(saida, "FAIL", caso.falha, caso.motivo)) << saida;
    }
  }
  // The endpoint was reached and got no request: it records no empty report for a CHECK.
  EXPECT_GE(FHttp.connections(), 1u);
  EXPECT_TRUE(FHttp.requests().empty());
  // Without a time that replaces, a missing isql is only a warning.
  {
    writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"03:00", true, true, false}, {banco})));
    std::string saida;
    EXPECT_EQ(comando({"CHECK"}, saida, false, {}, soGbak.string()), 0) << saida;
    EXPECT_TRUE(linha(saida, "WARN", "isql", "não encontrado ao lado do gbak (")) << saida;
    EXPECT_TRUE(linha(saida, "WARN", "isql", "(nenhum horário substitui o banco)")) << saida;
    EXPECT_NE(saida.find("Tudo pronto para o backup, "), std::string::npos) << saida;
  }
  // Nothing was changed: no folder made, no backup, no log.
  EXPECT_TRUE(test::fileNamesIn(FBase / "backup").empty());
  EXPECT_TRUE(test::fileNamesIn(FBase / "log").empty());
}

// A database whose file name has accents, spaces and an "ñ" goes through a whole pass, its replacement
// included, and CHECK reaches it; the service and what it runs are in the C locale, as under a service
// manager on a server without a configured locale.
TEST_F(ComandosE2eTest, ADatabaseWithAnAccentedNameIsReplacedAndChecked) {
  const fs::path banco = FBase / platform::pathFromUtf8("AÇÃO São José ñ.FDB");
  firebird::createDatabase(banco, "original");
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"03:00", true, true, true}, {banco})));
  std::string saidaRun, saidaCheck;
  int codigoRun = -1, codigoCheck = -1;
  setEnvironmentVariable("LC_ALL", "C");
  codigoRun = comando({"RUN"}, saidaRun);
  codigoCheck = comando({"CHECK"}, saidaCheck);
  setEnvironmentVariable("LC_ALL", std::nullopt);

  EXPECT_EQ(codigoRun, 0) << saidaRun;
  EXPECT_EQ(contar(log(), "(Erro): "), 0u) << ::testing::PrintToString(log());
  EXPECT_EQ(contar(log(), "Substituição concluída"), 1u) << ::testing::PrintToString(log());
  EXPECT_TRUE(fs::exists(FBase / platform::pathFromUtf8("AÇÃO São José ñ.fdb.ant")));
  EXPECT_EQ(firebird::readMarker("localhost:" + banco.string()), "original");
  EXPECT_EQ(codigoCheck, 0) << saidaCheck;
  EXPECT_NE(saidaCheck.find("conectado com o usuário de manutenção"), std::string::npos) << saidaCheck;
}

// Relative folders lie beside the executable for CHECK and for the pass alike, whatever folder the command
// is started from; CHECK says where it looked for each tool and library and what to install.
TEST_F(ComandosE2eTest, RelativeFoldersLieBesideTheExecutableForCheckAndThePass) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  const fs::path servico = FBase / "servico";
  auto c = configuracao({"03:00", false, false, false}, {banco});
  c.caminhoBackup = "copias";
  c.caminhoLogFerramenta = "copias/log";
  c.caminhoLog = "LOG";
  const std::string xml = xmlConfiguracao(c);
  writeFile(FServico.configuracao(), xml);
  const fs::path outraPasta = FBase / "outra";
  fs::create_directories(outraPasta);
  const fs::path antes = fs::current_path();
  fs::current_path(outraPasta);

  // The line of the check `nome`, its result and the detail after the padding.
  const auto linha = [](const std::string& saida, const std::string& nome) {
    std::istringstream in(saida);
    for (std::string l; std::getline(in, l);) {
      const auto i = l.find("  " + nome + "  ");
      if (i == std::string::npos) continue;
      const auto detalhe = l.find_first_not_of(' ', i + nome.size() + 2);
      return l.substr(0, l.find(' ')) + " " + (detalhe == std::string::npos ? "" : l.substr(detalhe));
    }
    return std::string("(sem a linha ") + nome + ")";
  };
  std::string saida;
  const int check = comando({"CHECK"}, saida);
  EXPECT_EQ(check, 0) << saida;
  EXPECT_EQ(linha(saida, "Pasta de backup"),
            "OK " + (servico / "copias").string() + "/ (relativa à pasta do executável) (será criada)");
  EXPECT_EQ(linha(saida, "Pasta de log do gbak"),
            "OK " + (servico / "copias" / "log").string() + "/ (relativa à pasta do executável) (será criada)");
  EXPECT_EQ(linha(saida, "Pasta de log do serviço"),
            "OK " + (servico / "LOG").string() + "/ (relativa à pasta do executável) (será criada)");
  EXPECT_EQ(linha(saida, "Cliente Firebird").rfind("OK /", 0), 0u) << saida;
  // Where nothing is found: where it looked and what to install.
  EXPECT_EQ(comando({"CHECK"}, saida, false, {}, "/nao-existe"), 1) << saida;
  EXPECT_EQ(linha(saida, "gbak"), "FAIL não encontrado ao lado do executável (" + servico.string() +
                                      ") e no PATH: instale firebird3.0-utils");

  const int run = comando({"RUN"}, saida);
  fs::current_path(antes);
  ASSERT_EQ(run, 0) << saida;
  EXPECT_EQ(test::fileNamesIn(servico / "copias").size(), 2u) << saida;  // the backup and the log folder
  EXPECT_EQ(test::fileNamesIn(servico / "copias" / "log").size(), 1u) << saida;
  EXPECT_TRUE(fs::exists(servico / "LOG" / "EstadoBackups.json"));
  EXPECT_TRUE(test::fileNamesIn(outraPasta).empty());
}

// The copy off the server from the executable itself, against the local Ceph: RUN copies the pass's archive,
// which arrives byte for byte; RESTORE-COPY brings it back whole and never over a file; CHECK tests the
// section: the keys, the bucket, its Object Lock and a write, with a FAIL line for each way it goes wrong.
// The secret key shows nowhere.
TEST_F(ComandosE2eTest, RunCopiesTheArchiveOffTheServerRestoreCopyBringsItBackAndCheckTestsTheSection) {
  const auto s3 = test::ambienteCephS3();
  if (s3.empty()) GTEST_SKIP() << test::kSemCephS3;
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  const std::string prefixo = "e2e/" + randomName();
  const auto secao = [&](const std::string& bucket, const std::string& segredo, int dias,
                         const std::string& outroPrefixo = "") {
    return "<copiaExterna><ativo>1</ativo><url>" + s3.at("VELTO_S3_URL") + "</url><regiao>" + s3.at("VELTO_S3_REGIAO") +
           "</regiao><bucket>" + bucket + "</bucket><prefixo>" + (outroPrefixo.empty() ? prefixo : outroPrefixo) +
           "</prefixo><chaveAcesso>" + s3.at("VELTO_S3_CHAVE_ACESSO") + "</chaveAcesso><chaveSecreta>" +
           texto::codificarSenha(segredo) + "</chaveSecreta><estiloEndereco>caminho</estiloEndereco><diasBloqueio>" +
           std::to_string(dias) + "</diasBloqueio></copiaExterna>";
  };
  const std::string segredo = s3.at("VELTO_S3_CHAVE_SECRETA");
  auto c = configuracao({"03:00", true, false, false}, {banco});
  c.extrasBackupTool = secao(s3.at("VELTO_S3_BUCKET"), segredo, 1);
  writeFile(FServico.configuracao(), xmlConfiguracao(c));
  std::string saida;
  ASSERT_EQ(comando({"RUN"}, saida), 0) << saida;
  EXPECT_NE(saida.find("Copiando para o armazenamento externo"), std::string::npos) << saida;
  EXPECT_NE(saida.find("Cópia externa concluída: " + s3.at("VELTO_S3_BUCKET") + "/" + prefixo + "/" + kCnpj + "/"),
            std::string::npos)
      << saida;
  EXPECT_EQ(saida.find(segredo), std::string::npos);
  std::string arquivo;
  for (const auto& nome : fileNamesIn(FBase / "backup"))
    if (nome.ends_with(".zip")) arquivo = nome;
  ASSERT_FALSE(arquivo.empty()) << ::testing::PrintToString(fileNamesIn(FBase / "backup"));
  const std::string aws = "AWS_ACCESS_KEY_ID=" + shellQuote(s3.at("VELTO_S3_CHAVE_ACESSO")) +
                          " AWS_SECRET_ACCESS_KEY=" + shellQuote(segredo) +
                          " AWS_DEFAULT_REGION=default AWS_CONFIG_FILE=/dev/null /usr/bin/aws --endpoint-url " +
                          shellQuote(s3.at("VELTO_S3_URL")) + " s3api ";
  std::string resposta;
  ASSERT_EQ(runShell(aws + "get-object --bucket " + s3.at("VELTO_S3_BUCKET") + " --key " +
                         shellQuote(prefixo + "/" + kCnpj + "/" + arquivo) + " " +
                         shellQuote((FBase / "copia.zip").string()) + " 2>&1",
                     &resposta),
            0)
      << resposta;
  EXPECT_TRUE(readFile(FBase / "copia.zip") == readFile(FBase / "backup" / arquivo));

  // RESTORE-COPY brings the archive back into the backup folder's "restauradas", whole, checked against the
  // SHA-256 the pass recorded, and never over a file there.
  const std::string original = readFile(FBase / "backup" / arquivo);
  fs::remove(FBase / "backup" / arquivo);
  const fs::path restaurado = FBase / "backup" / "restauradas" / arquivo;
  ASSERT_EQ(comando({"RESTORE-COPY", arquivo}, saida), 0) << saida;
  EXPECT_NE(saida.find("Cópia externa restaurada: " + restaurado.string() + " (" + std::to_string(original.size()) +
                       " bytes, conferidos com o SHA-256 registrado no envio)"),
            std::string::npos)
      << saida;
  EXPECT_TRUE(readFile(restaurado) == original);
  std::string teste;
  EXPECT_EQ(runShell("7z t " + shellQuote(restaurado.string()), &teste), 0) << teste;
  EXPECT_EQ(comando({"RESTORE-COPY", arquivo}, saida), 1) << saida;
  EXPECT_NE(saida.find("Falha ao restaurar a cópia externa " + arquivo +
                       ": O arquivo já existe na pasta de backup: " + restaurado.string()),
            std::string::npos)
      << saida;
  EXPECT_TRUE(readFile(restaurado) == original);
  EXPECT_EQ(fileNamesIn(FBase / "backup" / "restauradas"), std::set<std::string>{arquivo});
  // With the backup folder gone, the message names it.
  fs::rename(FBase / "backup", FBase / "backup-fora");
  EXPECT_EQ(comando({"RESTORE-COPY", arquivo}, saida), 1) << saida;
  EXPECT_NE(saida.find("Falha ao restaurar a cópia externa " + arquivo +
                       ": A pasta de backup não existe: " + (FBase / "backup").string()),
            std::string::npos)
      << saida;
  fs::rename(FBase / "backup-fora", FBase / "backup");

  // A bucket with a default retention rule of its own, which locks every object written to it.
  const std::string bucketRetencao = "velto-retencao-" + texto::minusculasAscii(randomName());
  ASSERT_EQ(
      runShell(aws + "create-bucket --bucket " + bucketRetencao + " --object-lock-enabled-for-bucket 2>&1", &resposta),
      0)
      << resposta;
  ASSERT_EQ(runShell(aws + "put-object-lock-configuration --bucket " + bucketRetencao +
                         " --object-lock-configuration "
                         "'{\"ObjectLockEnabled\":\"Enabled\",\"Rule\":{\"DefaultRetention\":{\"Mode\":"
                         "\"COMPLIANCE\",\"Days\":1}}}' 2>&1",
                     &resposta),
            0)
      << resposta;

  struct TCaso {
    const char* nome;
    std::string secao;
    std::string resultado, verificacao, motivo;
  };
  const std::vector<TCaso> casos = {
      {"good", secao(s3.at("VELTO_S3_BUCKET"), segredo, 1), "OK", "Cópia externa: escrita",
       "envio iniciado e cancelado, sem deixar objeto no bucket"},
      {"a lock of centuries", secao(s3.at("VELTO_S3_BUCKET"), segredo, 100000), "OK", "Cópia externa: escrita",
       "envio iniciado e cancelado, sem deixar objeto no bucket"},
      {"default retention", secao(bucketRetencao, segredo, 0), "OK", "Cópia externa: Object Lock",
       "desligado (diasBloqueio 0); o bucket trava cada objeto por padrão (COMPLIANCE, 1 dia(s)): uma cópia antiga "
       "só é excluída depois disso"},
      {"default retention, write", secao(bucketRetencao, segredo, 0), "OK", "Cópia externa: escrita",
       "envio iniciado e cancelado, sem deixar objeto no bucket"},
      {"prefix into another bucket", secao(s3.at("VELTO_S3_BUCKET"), segredo, 1, "../velto-copia-sem-bloqueio/x"),
       "FAIL", "Cópia externa",
       "prefixo \"../velto-copia-sem-bloqueio/x\" inválido: o prefixo não pode conter o segmento \"..\"; nada seria "
       "enviado"},
      {"good, lock", secao(s3.at("VELTO_S3_BUCKET"), segredo, 1), "OK", "Cópia externa: Object Lock",
       "cada cópia travada por 1 dia(s)"},
      {"wrong secret", secao(s3.at("VELTO_S3_BUCKET"), segredo + "x", 1), "FAIL", "Cópia externa: acesso",
       "SignatureDoesNotMatch"},
      {"missing bucket", secao("velto-nao-existe", segredo, 1), "FAIL", "Cópia externa: acesso",
       "o bucket \"velto-nao-existe\" não existe"},
      {"bucket without lock", secao(s3.at("VELTO_S3_BUCKET_SEM_BLOQUEIO"), segredo, 1), "FAIL",
       "Cópia externa: Object Lock", "o bucket não tem Object Lock"},
      {"bucket without lock, no lock asked", secao(s3.at("VELTO_S3_BUCKET_SEM_BLOQUEIO"), segredo, 0), "OK",
       "Cópia externa: escrita", "envio iniciado e cancelado, sem deixar objeto no bucket"},
      {"incomplete", "<copiaExterna><ativo>1</ativo><url>http://x</url></copiaExterna>", "FAIL", "Cópia externa",
       "não configurada: preencha bucket, chaveAcesso, chaveSecreta em backupTool/copiaExterna"},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    c.extrasBackupTool = caso.secao;
    writeFile(FServico.configuracao(), xmlConfiguracao(c));
    const int codigo = comando({"CHECK"}, saida);
    EXPECT_EQ(codigo, caso.resultado == "OK" ? 0 : 1) << saida;
    bool achou = false;
    std::istringstream in(saida);
    for (std::string l; std::getline(in, l);)
      achou = achou || (l.rfind(caso.resultado + " ", 0) == 0 && l.find(caso.verificacao) != std::string::npos &&
                        l.find(caso.motivo) != std::string::npos);
    EXPECT_TRUE(achou) << saida;
    EXPECT_EQ(saida.find(segredo), std::string::npos);
  }
  // CHECK left nothing: no object, no version, no unfinished upload; the bucket with its own retention is
  // empty, so it can go.
  for (const std::string& bucket : {s3.at("VELTO_S3_BUCKET"), s3.at("VELTO_S3_BUCKET_SEM_BLOQUEIO"), bucketRetencao}) {
    for (const std::string listagem : {"list-object-versions", "list-multipart-uploads"}) {
      std::string restos;
      EXPECT_EQ(runShell(aws + listagem + " --bucket " + bucket + " --prefix " +
                             shellQuote(prefixo + "/" + kCnpj + "/velto-check") + " 2>&1",
                         &restos),
                0)
          << restos;
      EXPECT_EQ(restos.find("velto-check-"), std::string::npos) << bucket << " " << listagem << ": " << restos;
    }
  }
  EXPECT_EQ(runShell(aws + "delete-bucket --bucket " + bucketRetencao + " 2>&1", &resposta), 0) << resposta;
}

// A store that takes the request and never answers holds neither CHECK nor RESTORE-COPY beyond the
// configured limit: each ends with a line that names the limit.
TEST_F(ComandosE2eTest, AStoreThatNeverAnswersEndsCheckAndRestoreCopyWithinTheLimit) {
  THttpTestServer armazenamento(THttpTestServer::TMode::NeverAnswer);
  auto c = configuracao({"03:00", true, false, false});
  c.extrasBackupTool = "<copiaExterna><ativo>1</ativo><url>" + armazenamento.url("") +
                       "</url><bucket>copias</bucket><chaveAcesso>VTCHAVE</chaveAcesso><chaveSecreta>" +
                       texto::codificarSenha("segredo") +
                       "</chaveSecreta><limiteOperacaoSegundos>2</limiteOperacaoSegundos></copiaExterna>";
  writeFile(FServico.configuracao(), xmlConfiguracao(c));
  const std::string motivo = "o armazenamento não concluiu a operação em 2 s (limiteOperacaoSegundos)";
  std::string saida;
  EXPECT_EQ(comando({"CHECK"}, saida), 1) << saida;
  bool achou = false;
  std::istringstream in(saida);
  for (std::string l; std::getline(in, l);)
    achou = achou || (l.rfind("FAIL ", 0) == 0 && l.find("Cópia externa: acesso") != std::string::npos &&
                      l.find(motivo) != std::string::npos);
  EXPECT_TRUE(achou) << saida;
  EXPECT_EQ(comando({"RESTORE-COPY", "BKP_E_20261214_0200.zip"}, saida), 1) << saida;
  EXPECT_NE(saida.find("Falha ao restaurar a cópia externa BKP_E_20261214_0200.zip: " + motivo), std::string::npos)
      << saida;
  EXPECT_GE(armazenamento.connections(), 2u);
}

}  // namespace
}  // namespace velto::test
