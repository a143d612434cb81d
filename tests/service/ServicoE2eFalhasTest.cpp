// The built service end to end with faults around the pass: the endpoint, the proxy, the server, a full
// disk, hostile values in the configuration.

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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "service/ConfiguracaoE2e.h"
#include "service/ServicoE2e.h"
#include "support/FerramentaFalsa.h"
#include "support/HttpTestServer.h"
#include "support/ProcessoTeste.h"
#include "support/TestSupport.h"
#include "support/TinyproxyFixture.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- Faults around the pass: the endpoint, the proxy, the server, a full disk, hostile values ----------

// A pass of a small database without restore; waits for its end and stops the service, which must end
// with 0 however its surroundings behaved.
class ServicoE2eFalhasTest : public ServicoE2eTest {
 protected:
  fs::path FBanco = FBase / "EMPRESA.FDB";
  void SetUp() override { firebird::createDatabase(FBanco, "original"); }

  // Runs one pass with `c`; false when it did not end within the bound.
  bool passar(const TConfiguracaoTeste& c) {
    writeFile(FServico.configuracao(), xmlConfiguracao(c));
    FServico.iniciar();
    // Standard error has every line of the service log, also those its file could not take.
    const auto fim = Clock::now() + 120s;
    while (FServico.stderrTexto().find("Finalizado processo do banco: ") == std::string::npos) {
      if (Clock::now() > fim || !FServico.emExecucao()) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
};

// Accepts connections (the kernel does, up to its backlog) and never answers a byte.
class TServidorMudo {
 public:
  TServidorMudo() {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(FFd, 16) != 0 ||
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      ADD_FAILURE() << "silent server";
    FPorta = ntohs(a.sin_port);
  }
  ~TServidorMudo() { ::close(FFd); }
  TServidorMudo(const TServidorMudo&) = delete;
  TServidorMudo& operator=(const TServidorMudo&) = delete;
  int porta() const { return FPorta; }

 private:
  int FFd = -1;
  int FPorta = 0;
};

std::string proxyConfig(int porta) {
  return "  <proxyConfig><ativo>1</ativo><hostname>127.0.0.1</hostname><port>" + std::to_string(porta) +
         "</port><username></username><password></password></proxyConfig>\n";
}

// The endpoint and the proxy in each way they fail: the pass never waits for them, says how many reports
// wait, and those reports reach the endpoint in order once it answers again (after a restart here).
struct TCasoEndpoint {
  std::string nome;
  THttpTestServer::TMode modo;
  bool urlFechada = false;  // nothing listens at the endpoint's port
  bool proxyFora = false;   // the proxy is on, and nothing listens at its port
};

class ServicoE2eEndpointTest : public ServicoE2eFalhasTest, public ::testing::WithParamInterface<TCasoEndpoint> {};

TEST_P(ServicoE2eEndpointTest, APassNeverWaitsForTheEndpointAndWhatWaitsIsSentLater) {
  const auto& caso = GetParam();
  FHttp.setMode(caso.modo);
  auto c = configuracao(THorarioTeste{minutoParaTeste()}, {FBanco});
  if (caso.urlFechada) c.url = "http://127.0.0.1:" + std::to_string(portaFechada()) + "/addLogBackup.php";
  if (caso.proxyFora) c.extrasRaiz = proxyConfig(portaFechada());
  ASSERT_TRUE(passar(c)) << FServico.stderrTexto();
  pararComSucesso();

  const auto linhas = log();
  // The backup itself is not touched by the reports' fate.
  EXPECT_EQ(contar(linhas, "Backup finalizado"), 1u);
  EXPECT_EQ(test::fileNamesIn(FBase / "backup").size(), 1u);
  EXPECT_EQ(contar(linhas, "Relatórios aguardando envio: "), 1u) << ::testing::PrintToString(linhas);
  EXPECT_TRUE(fs::exists(FBase / "log" / "RelatoriosPendentes.dat"));

  // The endpoint answers again, directly: a new start sends what waited, in order, before anything else.
  FHttp.setMode(THttpTestServer::TMode::Answer200);
  auto depois = configuracao(THorarioTeste{"00:00", false, false, false, false}, {FBanco});
  writeFile(FServico.configuracao(), xmlConfiguracao(depois));
  const size_t antes = FHttp.requests().size();
  FServico.iniciar();
  ASSERT_TRUE(FHttp.waitForRequests(antes + 2, 30s)) << FServico.stderrTexto();
  pararComSucesso();
  std::vector<std::string> status;
  for (const auto& p : FHttp.requests())
    if (p.parts.size() == 6u && p.parts[4].name == "status")
      status.push_back(decodeQuotedPrintable(p.parts[4].content));
  // A silent endpoint or one that answered 500 got the reports once and may get them again; the last
  // two are the ones that arrived after the restart.
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(status.end() - 2, status.end()),
            (std::vector<std::string>{"BACKUP_START", "BACKUP_SUCCESS"}));
}

INSTANTIATE_TEST_SUITE_P(Endpoint, ServicoE2eEndpointTest,
                         ::testing::Values(TCasoEndpoint{"recusa", THttpTestServer::TMode::Answer200, true, false},
                                           TCasoEndpoint{"erro500", THttpTestServer::TMode::Answer500, false, false},
                                           TCasoEndpoint{"mudo", THttpTestServer::TMode::NeverAnswer, false, false},
                                           TCasoEndpoint{"proxyFora", THttpTestServer::TMode::Answer200, false, true}),
                         [](const ::testing::TestParamInfo<TCasoEndpoint>& i) { return i.param.nome; });

// Through a real proxy, the reports of a pass reach the endpoint by way of the proxy and nothing waits.
TEST_F(ServicoE2eFalhasTest, ThroughARealProxyTheReportsArriveAndNoneWaits) {
  TTinyproxy proxy;
  auto c = configuracao(THorarioTeste{minutoParaTeste()}, {FBanco});
  c.extrasRaiz = proxyConfig(proxy.port());
  ASSERT_TRUE(passar(c)) << FServico.stderrTexto();
  pararComSucesso();
  const auto pedidos = FHttp.requests();
  ASSERT_EQ(pedidos.size(), 2u) << proxy.log();
  for (const auto& p : pedidos) EXPECT_NE(p.header("Via").find(TTinyproxy::kViaName), std::string::npos);
  EXPECT_EQ(contar(log(), "Relatórios aguardando envio: "), 0u);
}

// The server unreachable or silent: the step fails with its reason within the tool's limit, the pass ends
// and the service stops cleanly. With replacement on, the watcher of the live database meets the same.
class ServicoE2eServidorForaTest : public ServicoE2eFalhasTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ServicoE2eServidorForaTest, TheBackupFailsWithItsReasonAndTheServiceGoesOn) {
  std::optional<TServidorMudo> mudo;
  auto c = configuracao(THorarioTeste{minutoParaTeste(), true, true, true}, {FBanco});
  if (GetParam() == "inalcancavel") {
    c.host = "127.0.0.1/" + std::to_string(portaFechada());
  } else {
    mudo.emplace();
    c.host = "127.0.0.1/" + std::to_string(mudo->porta());
  }
  c.extrasBackupTool = "    <limiteFerramentaSegundos>10</limiteFerramentaSegundos>\n";
  ASSERT_TRUE(passar(c)) << FServico.stderrTexto();
  pararComSucesso();
  const auto linhas = log();
  EXPECT_EQ(contar(linhas, "(Erro): Falha no Backup"), 1u) << ::testing::PrintToString(linhas);
  EXPECT_EQ(contar(linhas, "(Erro): Erro: "), 1u) << ::testing::PrintToString(linhas);
  EXPECT_EQ(contar(linhas, "Restaurando backup"), 0u);
  EXPECT_TRUE(test::fileNamesIn(FBase / "backup").empty());
  EXPECT_EQ(firebird::readMarker("localhost:" + FBanco.string()), "original");
  EXPECT_FALSE(fs::exists(FBase / "EMPRESA.fdb.ant"));
  std::vector<std::string> status;
  for (const auto& p : FHttp.requests()) status.push_back(decodeQuotedPrintable(p.parts.at(4).content));
  EXPECT_EQ(status, (std::vector<std::string>{"BACKUP_START", "BACKUP_FAIL"}));
}

INSTANTIATE_TEST_SUITE_P(Servidor, ServicoE2eServidorForaTest, ::testing::Values("inalcancavel", "mudo"));

// A full disk under each folder the pass writes to (a small tmpfs mounted there, already full): the step
// that writes there fails with the system's reason, nothing half-made stays, the live database is
// untouched and the service stops cleanly.
struct TCasoDiscoCheio {
  std::string pasta;      // under the test's base folder
  std::string linhaErro;  // part of a line the service writes
  bool motivoNoLog;       // the system's reason is in the service's line (else in gbak's tool log)
};

void PrintTo(const TCasoDiscoCheio& caso, std::ostream* os) { *os << caso.pasta; }
void PrintTo(const TCasoEndpoint& caso, std::ostream* os) { *os << caso.nome; }

class ServicoE2eDiscoCheioTest : public ServicoE2eFalhasTest, public ::testing::WithParamInterface<TCasoDiscoCheio> {};

TEST_P(ServicoE2eDiscoCheioTest, TheStepThatWritesThereFailsWithTheReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const auto& caso = GetParam();
  const fs::path pasta = FBase / caso.pasta;
  TDiscoPequeno disco(pasta, 256 * 1024);
  ASSERT_TRUE(disco.mounted()) << disco.error();
  disco.encher();
  ASSERT_TRUE(passar(configuracao(THorarioTeste{minutoParaTeste(), true, true, true}, {FBanco})))
      << FServico.stderrTexto();
  pararComSucesso();
  const std::string textoLog = FServico.stderrTexto();
  EXPECT_NE(textoLog.find(caso.linhaErro), std::string::npos) << textoLog;
  if (caso.motivoNoLog) {
    EXPECT_NE(textoLog.find("não há espaço livre no dispositivo"), std::string::npos) << textoLog;
  } else {
    EXPECT_NE(textoLog.find("(Erro): Erro: gbak terminou com código de saída"), std::string::npos) << textoLog;
  }
  std::vector<std::string> status;
  for (const auto& p : FHttp.requests()) status.push_back(decodeQuotedPrintable(p.parts.at(4).content));
  // A full log folder costs the service's own file only; every step still runs and reports.
  if (caso.pasta == "log") {
    EXPECT_EQ(status.back(), "COMPACTAR_SUCCESS");
  } else {
    EXPECT_EQ(status, (std::vector<std::string>{"BACKUP_START", "BACKUP_FAIL"}));
  }
  EXPECT_EQ(firebird::readMarker("localhost:" + FBanco.string()), "original");
  for (const fs::path& p : {FBase / "backup", FBase / "backup-log", pasta})
    for (const auto& nome : test::fileNamesIn(p)) EXPECT_FALSE(ehParcial(nome)) << nome << " left in " << p;
}

INSTANTIATE_TEST_SUITE_P(
    Pastas, ServicoE2eDiscoCheioTest,
    ::testing::Values(TCasoDiscoCheio{"log", "Falha ao gravar o log ", true},
                      TCasoDiscoCheio{"backup", "(Erro): Falha no Backup\n", false},
                      TCasoDiscoCheio{"backup-log",
                                      "(Erro): Falha no Backup\n(Erro): Erro: Não foi possível gravar o log ", true}),
    [](const ::testing::TestParamInfo<TCasoDiscoCheio>& i) {
      std::string n = i.param.pasta;
      std::replace(n.begin(), n.end(), '-', '_');
      return n;
    });

// Hostile values in the configuration, one at a time. Whatever the value, no shell sees it, nothing is
// written outside the configured folders, no line of the log is forged, and the service goes on and stops
// cleanly. What the pass does with it: takes it as a name, refuses it with a line, fails the step with its
// reason, or refuses the whole file.
enum class TDesfecho { aceito, recusado, falha, arquivoInvalido };

struct TCasoHostil {
  std::string nome;
  std::string campo;  // prefixo, extensao, senha, banco, host, cnpj
  std::string valor;  // as it stands in the file
  TDesfecho desfecho;
  std::string inicioBackup{};  // aceito: how the backup's name starts
};

void PrintTo(const TCasoHostil& caso, std::ostream* os) { *os << caso.nome; }

class ServicoE2eValorHostilTest : public ServicoE2eFalhasTest, public ::testing::WithParamInterface<TCasoHostil> {};

TEST_P(ServicoE2eValorHostilTest, IsANameARefusalOrAFailureWithItsReasonAndNeverMore) {
  const auto& caso = GetParam();
  // What an interpreted value would make, and a file of someone else's that a wildcard would match.
  const std::vector<fs::path> canarios = {fs::current_path() / "CANARIO", FBase / "CANARIO",
                                          FBase / "servico" / "CANARIO", FBase / "backup" / "CANARIO"};
  writeFile(FBase / "backup" / "E2E_notas.txt", "someone else's file");
  const auto antes = test::fileNamesIn(FBase.path());

  auto c = configuracao(THorarioTeste{minutoParaTeste()}, {FBanco});
  if (caso.campo == "prefixo") c.prefixo = caso.valor;
  else if (caso.campo == "extensao") c.extensao = caso.valor;
  else if (caso.campo == "senha") c.extrasBackupTool = "    <senhaManutencao>" + caso.valor + "</senhaManutencao>\n";
  else if (caso.campo == "banco") c.bancos = {caso.valor};
  else if (caso.campo == "host") c.host = caso.valor;
  else if (caso.campo == "cnpj") c.cnpj = caso.valor;
  writeFile(FServico.configuracao(), xmlConfiguracao(c));
  FServico.iniciar();
  const std::string fim = caso.desfecho == TDesfecho::arquivoInvalido ? "Erro ao carregar a configuração"
                                                                      : "Finalizado processo do banco: ";
  const auto limite = Clock::now() + 120s;
  while (FServico.stderrTexto().find(fim) == std::string::npos && FServico.emExecucao() && Clock::now() < limite)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(FServico.stderrTexto().find(fim), std::string::npos) << FServico.stderrTexto();
  EXPECT_TRUE(FServico.emExecucao());
  pararComSucesso();

  const std::string saida = FServico.stderrTexto();
  const auto linhas = log();
  for (const auto& canario : canarios) EXPECT_FALSE(fs::exists(canario)) << canario;
  EXPECT_EQ(saida.find("\nFORJADA"), std::string::npos) << "a value forged a line of the log";
  EXPECT_EQ(test::fileNamesIn(FBase.path()), antes) << "something was written beside the configured folders";
  EXPECT_EQ(readFile(FBase / "backup" / "E2E_notas.txt"), "someone else's file");
  EXPECT_EQ(firebird::readMarker("localhost:" + FBanco.string()), "original");

  auto backups = test::fileNamesIn(FBase / "backup");
  backups.erase("E2E_notas.txt");
  switch (caso.desfecho) {
    case TDesfecho::aceito:
      ASSERT_EQ(backups.size(), 1u) << ::testing::PrintToString(linhas);
      EXPECT_EQ((*backups.begin()).rfind(caso.inicioBackup + "EMPRESA_", 0), 0u) << (*backups.begin());
      EXPECT_EQ(contar(linhas, "Backup finalizado"), 1u);
      break;
    case TDesfecho::recusado:
      EXPECT_TRUE(backups.empty()) << ::testing::PrintToString(backups);
      EXPECT_NE(saida.find(caso.campo == "prefixo" ? "(Erro): Erro: Prefixo de backup inválido"
                                                   : "(Erro): Erro: Extensão de backup inválida"),
                std::string::npos)
          << saida;
      break;
    case TDesfecho::falha:
      EXPECT_TRUE(backups.empty()) << ::testing::PrintToString(backups);
      EXPECT_EQ(contar(linhas, "(Erro): Falha no Backup"), 1u) << saida;
      EXPECT_EQ(contar(linhas, "(Erro): Erro: "), 1u) << saida;
      break;
    case TDesfecho::arquivoInvalido:
      EXPECT_TRUE(backups.empty());
      EXPECT_EQ(contar(linhas, "Horário encontrado"), 0u);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Valores, ServicoE2eValorHostilTest,
    ::testing::Values(TCasoHostil{"prefixo_em_branco", "prefixo", "   ", TDesfecho::aceito, "   "},
                      TCasoHostil{"prefixo_com_aspas", "prefixo", "a'b\"c ", TDesfecho::aceito, "a'b\"c "},
                      TCasoHostil{"prefixo_de_shell", "prefixo", "x;$(touch CANARIO);`touch CANARIO`&amp;",
                                  TDesfecho::aceito, "x;$(touch CANARIO);`touch CANARIO`&"},
                      TCasoHostil{"prefixo_opcao", "prefixo", "-v", TDesfecho::aceito, "-v"},
                      TCasoHostil{"prefixo_com_quebra", "prefixo", "a&#13;&#10;FORJADA (Info): x", TDesfecho::recusado},
                      TCasoHostil{"prefixo_fora_da_pasta", "prefixo", "../E2E_", TDesfecho::recusado},
                      TCasoHostil{"prefixo_de_1MB", "prefixo", std::string(1 << 20, 'A'), TDesfecho::falha},
                      TCasoHostil{"prefixo_nao_utf8", "prefixo", "Jo\xE3o", TDesfecho::arquivoInvalido},
                      TCasoHostil{"extensao_curinga", "extensao", "*", TDesfecho::recusado},
                      TCasoHostil{"senha_base64_lixo", "senha", "não é base64!!", TDesfecho::falha},
                      TCasoHostil{"banco_de_shell", "banco", "/nao/existe;$(touch CANARIO).FDB", TDesfecho::falha},
                      TCasoHostil{"host_opcao", "host", "-help", TDesfecho::falha},
                      TCasoHostil{"cnpj_com_quebra", "cnpj", "1\"2&#13;&#10;FORJADA", TDesfecho::aceito, "E2E_"}),
    [](const ::testing::TestParamInfo<TCasoHostil>& i) { return i.param.nome; });

}  // namespace
}  // namespace velto::test
