// The built service end to end through its passes: a whole pass with its files, log lines and reports, a
// kill at each step and the repair at the next start, the shutdown signals during a pass, the retention
// count, a tool that hangs, the modes of what it writes.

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

TEST_F(ServicoE2eTest, FullPassInTheCurrentMinuteMakesTheFilesLogLinesAndReports) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  const std::string especificacao = "localhost:" + banco.string();
  THorarioTeste horario{minutoParaTeste(), true, true, true};
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao(horario, {banco})));

  FServico.iniciar();
  ASSERT_TRUE(aguardarTexto("Finalizado processo do banco: ", 75s)) << FServico.stderrTexto();
  pararComSucesso();

  EXPECT_EQ(log(), (std::vector<std::string>{
                       "Inicializando serviço", "Iniciado", "Horário encontrado", "Banco: " + especificacao,
                       "Executando backup", "Backup finalizado", "Restaurando backup", "Restauração concluída",
                       "Substituindo Banco", "Substituição concluída", "Compactando backup", "Compactação concluída",
                       "Verificando existência de backups antigos", "Verificação concluída",
                       "Finalizado processo do banco: " + especificacao, "Finalizado", "Serviço finalizado"}));

  // Backup folder: the archive only; it holds the backup and the restore log.
  const auto backups = test::fileNamesIn(FBase / "backup");
  ASSERT_EQ(backups.size(), 1u);
  const std::string zip = (*backups.begin());
  ASSERT_EQ(fs::path(zip).extension(), ".zip");
  const std::string base = fs::path(zip).stem().string();
  EXPECT_EQ(base.rfind("E2E_EMPRESA_", 0), 0u) << base;
  std::string listagem;
  ASSERT_EQ(runShell("7z l -slt '" + (FBase / "backup" / zip).string() + "'", &listagem), 0) << listagem;
  EXPECT_NE(listagem.find("Path = " + base + ".FBK\n"), std::string::npos) << listagem;
  EXPECT_NE(listagem.find("Path = " + base + "_RESTORE.log\n"), std::string::npos) << listagem;

  // The backup tool log stays in its folder, masked.
  EXPECT_EQ(test::fileNamesIn(FBase / "backup-log"), std::set<std::string>{base + ".log"});
  const std::string toolLog = readFile(FBase / "backup-log" / (base + ".log"));
  EXPECT_NE(toolLog.find("gbak:"), std::string::npos);
  EXPECT_EQ(toolLog.find(firebird::kMaintenanceUser), std::string::npos);

  // The live database was replaced by the restored copy and opens; the old file stays as .fdb.ant and
  // the restored copy is gone from the temporary folder.
  EXPECT_TRUE(fs::exists(FBase / "EMPRESA.fdb.ant"));
  EXPECT_EQ(firebird::readMarker(especificacao), "original");
  for (const auto& nome : test::fileNamesIn(FBase.path()))
    EXPECT_NE(fs::path(nome).extension(), ".fdb") << nome << " left in the temporary folder";

  // Reports, in order, each with the CNPJ and the database's host:path.
  const std::vector<std::string> esperados{"BACKUP_START",    "BACKUP_SUCCESS",   "RESTORE_START",
                                           "RESTORE_SUCCESS", "SUBSTITUIR_START", "SUBSTITUIR_SUCCESS",
                                           "COMPACTAR_START", "COMPACTAR_SUCCESS"};
  const auto pedidos = FHttp.requests();
  ASSERT_EQ(pedidos.size(), esperados.size());
  for (size_t i = 0; i < pedidos.size(); ++i) {
    const auto& p = pedidos[i];
    SCOPED_TRACE(esperados[i]);
    EXPECT_EQ(p.method, "POST");
    EXPECT_EQ(p.target, "/addLogBackup.php");
    ASSERT_EQ(p.parts.size(), 6u);
    EXPECT_EQ(p.parts[1].name, "cnpjCliente");
    EXPECT_EQ(decodeQuotedPrintable(p.parts[1].content), kCnpj);
    EXPECT_EQ(p.parts[4].name, "status");
    EXPECT_EQ(decodeQuotedPrintable(p.parts[4].content), esperados[i]);
    EXPECT_EQ(p.parts[5].name, "mensagem");
    const std::string& m = p.parts[5].content;
    EXPECT_TRUE(m.size() >= especificacao.size() &&
                m.compare(m.size() - especificacao.size(), especificacao.size(), especificacao) == 0)
        << m;
  }
}

// The service killed (SIGKILL) while a pass is at one step, then started again: the live database opens with
// all its rows, nothing half-made carries a final name, and the next pass leaves no leftover.
class ServicoE2eQuedaTest : public ServicoE2eTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ServicoE2eQuedaTest, KilledAtAStepTheNextStartRepairsAndTheNextPassLeavesNothingBehind) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  // Large enough for each step to last a moment.
  ASSERT_EQ(firebird::isql("localhost:" + banco.string(),
                           "CREATE TABLE GRANDE (TXT VARCHAR(1000));\nCOMMIT;\nSET TERM ^;\nEXECUTE BLOCK AS DECLARE "
                           "I INTEGER = 0; BEGIN WHILE (I < 60000) DO BEGIN INSERT INTO GRANDE VALUES "
                           "(LPAD('', 1000, UUID_TO_CHAR(GEN_UUID()))); I = I + 1; END END^\nSET TERM ;^\nCOMMIT;")
                .find("Statement failed"),
            std::string::npos);
  const std::string especificacao = "localhost:" + banco.string();
  writeFile(FServico.configuracao(),
            xmlConfiguracao(configuracao(THorarioTeste{minutoParaTeste(), true, true, true}, {banco})));

  // Where the step shows on disk: the file that exists only while the pass is at it.
  const std::string passo = GetParam();
  const auto noPasso = [&] {
    for (const fs::path& pasta : {FBase.path(), FBase / "backup"}) {
      for (const auto& nome : test::fileNamesIn(pasta)) {
        if (passo == "backup" && nome.ends_with(".FBK.parcial")) return true;
        if (passo == "restauracao" && nome.rfind("E2E_EMPRESA_restauracao.", 0) == 0 &&
            !test::fileNamesIn(pasta / nome).empty())
          return true;
        if (passo == "copia" && nome.rfind("EMPRESA.FDB.", 0) == 0 && nome.ends_with(".tmp")) return true;
        if (passo == "compactacao" && nome.ends_with(".zip.parcial")) return true;
      }
    }
    return false;
  };
  FServico.iniciar();
  const auto limite = Clock::now() + 120s;
  while (!noPasso() && FServico.emExecucao() && Clock::now() < limite) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(noPasso()) << "the pass never reached the step; " << FServico.stderrTexto();
  FServico.enviarSinal(SIGKILL);
  FServico.aguardarFim(10s);

  // The cut pass is left "em andamento" in the state file; STATUS tells it was interrupted, since no process
  // holds the pass any more.
  std::string status;
  ASSERT_EQ(executarProcesso({.programa = FBase / "servico" / "velto-backup-tool", .argumentos = {"STATUS"}}, &status),
            0)
      << status;
  // The database's row: on its line, or under it where the table is too wide for 120 columns.
  std::istringstream linhasStatus(status);
  bool interrompida = false;
  std::string anterior;
  for (std::string l; std::getline(linhasStatus, l); anterior = l)
    interrompida |= (l.rfind(especificacao + "  ", 0) == 0 || (anterior == especificacao && l.rfind("  ", 0) == 0)) &&
                    l.find("  interrompida  ") != std::string::npos;
  EXPECT_TRUE(interrompida) << status;
  EXPECT_NE(status.find(": interrompida (o processo da passagem terminou antes do fim)"), std::string::npos) << status;

  // At any moment of the pass the live database is there and complete.
  EXPECT_EQ(firebird::readMarker(especificacao), "original");
  // A backup gets its name only once made; an archive must then open.
  for (const auto& nome : test::fileNamesIn(FBase / "backup")) {
    if (fs::path(nome).extension() == ".zip") {
      EXPECT_EQ(runShell("7z t '" + (FBase / "backup" / nome).string() + "'"), 0) << nome << " is broken";
    }
  }

  // Started again with a time in the current minute: it runs after the start has cleaned up.
  writeFile(FServico.configuracao(),
            xmlConfiguracao(configuracao(THorarioTeste{minutoParaTeste(), true, true, true}, {banco})));
  FServico.iniciar();
  ASSERT_TRUE(aguardarTexto("Finalizado processo do banco: ", 120s, 1)) << FServico.stderrTexto();
  pararComSucesso();
  EXPECT_EQ(firebird::readMarker(especificacao), "original");
  EXPECT_NE(firebird::isql(especificacao, "SET HEADING OFF;\nSELECT COUNT(*) FROM GRANDE;").find("60000"),
            std::string::npos);
  for (const fs::path& pasta : {FBase.path(), FBase / "backup", FBase / "backup-log"}) {
    for (const auto& nome : test::fileNamesIn(pasta)) {
      EXPECT_FALSE(ehParcial(nome)) << nome << " left in " << pasta;
      EXPECT_NE(fs::path(nome).extension(), ".fdb") << nome << " left in " << pasta;
      EXPECT_EQ(nome.find("_restauracao."), std::string::npos) << nome << " left in " << pasta;
    }
  }
  EXPECT_TRUE(fs::exists(FBase / "EMPRESA.fdb.ant"));
}

INSTANTIATE_TEST_SUITE_P(Passos, ServicoE2eQuedaTest,
                         ::testing::Values("backup", "restauracao", "copia", "compactacao"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// SIGTERM is what systemd sends, SIGINT what Ctrl+C sends in a terminal: both are the system's shutdown.
class ServicoE2eSinalTest : public ServicoE2eTest, public ::testing::WithParamInterface<int> {};

TEST_P(ServicoE2eSinalTest, ShutdownSignalDuringAPassWaitsForItAndExitsZero) {
  std::vector<fs::path> bancos;
  for (int i = 1; i <= 3; ++i) {
    bancos.push_back(FBase / ("LOJA" + std::to_string(i) + ".FDB"));
    firebird::createDatabase(bancos.back(), "loja" + std::to_string(i));
  }
  THorarioTeste horario{minutoParaTeste(), true, true, false};
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao(horario, bancos)));
  TReceptorNotificacoes systemd(FBase / "notify");

  FServico.iniciar(systemd.caminho());
  ASSERT_TRUE(aguardarTexto("Banco: ", 75s)) << FServico.stderrTexto();
  const size_t fechadosAoSinal = contar(log(), "Finalizado processo do banco: ");
  FServico.enviarSinal(GetParam());
  const auto codigo = FServico.aguardarFim(120s);
  ASSERT_TRUE(codigo.has_value()) << "the service did not end after the signal";
  EXPECT_EQ(*codigo, 0) << FServico.stderrTexto();

  // The signal came while the pass was running, and the pass still ran to its end before the service did.
  EXPECT_LT(fechadosAoSinal, bancos.size());
  const auto linhas = log();
  ASSERT_GE(linhas.size(), 3u);
  std::vector<std::string> fechamentos;
  for (const auto& b : bancos) fechamentos.push_back("Finalizado processo do banco: localhost:" + b.string());
  const std::vector<std::string> fim(linhas.end() - 3, linhas.end());
  EXPECT_EQ(fim, (std::vector<std::string>{fechamentos.back(), "Finalizado", "Serviço finalizado"}));
  for (const auto& f : fechamentos) EXPECT_EQ(contar(linhas, f), 1u) << f;
  EXPECT_EQ(contar(linhas, "(Erro): "), 0u);
  EXPECT_EQ(test::fileNamesIn(FBase / "backup").size(), bancos.size());  // one archive per database
  EXPECT_EQ(FHttp.requests().size(), bancos.size() * 6);

  // systemd heard: ready, then stopping, then requests for more time while the pass ended.
  const auto avisos = systemd.mensagens();
  ASSERT_FALSE(avisos.empty());
  EXPECT_EQ(avisos.front(), "READY=1");
  const auto parando = std::find(avisos.begin(), avisos.end(), "STOPPING=1");
  ASSERT_NE(parando, avisos.end());
  EXPECT_TRUE(
      std::any_of(parando, avisos.end(), [](const std::string& m) { return m.rfind("EXTEND_TIMEOUT_USEC=", 0) == 0; }));
  EXPECT_TRUE(std::any_of(avisos.begin(), parando, [](const std::string& m) { return m.rfind("STATUS=", 0) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Sinais, ServicoE2eSinalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

// The count as it was measured to delete everything: a trailing blank makes it read as 0.
TEST_F(ServicoE2eTest, AnInvalidCountKeepsThePassArchiveAndIsLoggedAndReported) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  writeFile(FBase / "backup" / "E2E_EMPRESA_20170724_1530.zip", "an older archive");
  auto c = configuracao({minutoParaTeste(), true, false, false}, {banco});
  c.quantidade = "5 ";
  writeFile(FServico.configuracao(), xmlConfiguracao(c));
  FServico.iniciar();
  ASSERT_TRUE(aguardarTexto("Finalizado processo do banco: ", 75s)) << FServico.stderrTexto();
  pararComSucesso();

  const std::string aviso =
      "Quantidade de backups a manter inválida (lida como 0): mantido o arquivo mais novo de cada tipo";
  EXPECT_EQ(contar(log(), "(Erro): " + aviso), 1u);
  const auto backups = test::fileNamesIn(FBase / "backup");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_NE((*backups.begin()), "E2E_EMPRESA_20170724_1530.zip");
  std::string listagem;
  ASSERT_EQ(runShell("7z t '" + (FBase / "backup" / (*backups.begin())).string() + "'", &listagem), 0) << listagem;
  EXPECT_EQ(test::fileNamesIn(FBase / "backup-log").size(), 0u);  // packed with the backup

  std::vector<std::string> status;
  for (const auto& p : FHttp.requests()) status.push_back(decodeQuotedPrintable(p.parts.at(4).content));
  EXPECT_EQ(status, (std::vector<std::string>{"BACKUP_START", "BACKUP_SUCCESS", "COMPACTAR_START", "COMPACTAR_SUCCESS",
                                              "RETENCAO_FAIL"}));
  // The value read is the log's; the endpoint gets the report's own text and the database.
  EXPECT_EQ(decodeQuotedPrintable(FHttp.requests().back().parts.at(5).content),
            "Quantidade de backups a manter inválida: localhost:" + banco.string());
}

// Saving the configuration, even unchanged, right after a pass and within its minute: the time that has
// just run does not run again.
TEST_F(ServicoE2eTest, AConfigurationSavedAfterAPassInItsMinuteDoesNotRunItAgain) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  const std::string xml = xmlConfiguracao(configuracao({minutoParaTeste(), false, true, true}, {banco}));
  writeFile(FServico.configuracao(), xml);
  TReceptorNotificacoes systemd(FBase / "notify");
  FServico.iniciar(systemd.caminho());
  ASSERT_TRUE(aguardarTexto("Finalizado processo do banco: ", 75s)) << FServico.stderrTexto();

  // Each reload, as the end of the pass, tells systemd that the service waits for the next time.
  const auto esperas = [&] {
    const auto m = systemd.mensagens();
    return std::count(m.begin(), m.end(), "STATUS=Aguardando o próximo horário de backup");
  };
  const auto aguardarEsperas = [&](long n) {
    const auto fim = Clock::now() + 10s;
    while (esperas() < n && Clock::now() < fim) std::this_thread::sleep_for(20ms);
    return esperas() >= n;
  };
  ASSERT_TRUE(aguardarEsperas(2));
  const auto antes = esperas();
  gravarSubstituindo(FServico.configuracao(), xml);
  ASSERT_TRUE(aguardarEsperas(antes + 1)) << "the reload was not seen";
  // A few schedule checks after the reload, still in the minute of the time.
  std::this_thread::sleep_for(2500ms);
  pararComSucesso();
  const auto linhas = log();
  EXPECT_EQ(contar(linhas, "Horário encontrado"), 1u);
  EXPECT_EQ(contar(linhas, "Substituição concluída"), 1u);
  EXPECT_EQ(firebird::readMarker("localhost:" + banco.string()), "original");
}

// A gbak that never ends (a fake beside the executable that sleeps): the time limit of a tool run ends it
// and the pass goes on; a stop waits for the pass only up to its own limit, then ends the tool, and the
// service still writes its closing lines and exits 0. Nothing of the backup is left half-written.
struct TCasoFerramentaTravada {
  const char* nome;
  std::string extrasBackupTool;
  bool pararDuranteAFerramenta;
};

void PrintTo(const TCasoFerramentaTravada& caso, std::ostream* os) { *os << caso.nome; }

class ServicoE2eFerramentaTravadaTest : public ServicoE2eTest,
                                        public ::testing::WithParamInterface<TCasoFerramentaTravada> {};

TEST_P(ServicoE2eFerramentaTravadaTest, AStuckToolEndsWithinItsLimitAndTheServiceStillStopsCleanly) {
  const TFerramentaFalsa gbak(FBase / "servico", "gbak", {.espera = 600});
  const std::vector<fs::path> bancos{FBase / "LOJA1.FDB", FBase / "LOJA2.FDB"};
  auto c = configuracao({minutoParaTeste()}, bancos);
  c.extrasBackupTool = GetParam().extrasBackupTool;
  writeFile(FServico.configuracao(), xmlConfiguracao(c));
  FServico.iniciar();

  const std::string fecha1 = "Finalizado processo do banco: localhost:" + bancos[0].string();
  const std::string fecha2 = "Finalizado processo do banco: localhost:" + bancos[1].string();
  std::vector<std::string> esperadas;
  if (GetParam().pararDuranteAFerramenta) {
    ASSERT_TRUE(aguardarTexto("Executando backup", 75s)) << FServico.stderrTexto();
    pararComSucesso();
    esperadas = {
        "(Erro): Erro: a parada esperou 2 s (limiteParadaSegundos) pelo backup em andamento; a ferramenta "
        "em execução será encerrada",
        "(Erro): Falha no Backup",
        "(Erro): Erro: gbak foi encerrado: a parada do serviço interrompeu a passagem",
        fecha1,
        "(Erro): Erro: a parada do serviço interrompeu a passagem; 1 banco(s) não processado(s)",
        "Finalizado",
        "Serviço finalizado"};
  } else {
    ASSERT_TRUE(aguardarTexto(fecha2, 75s)) << FServico.stderrTexto();
    pararComSucesso();
    const std::string motivo = "(Erro): Erro: gbak excedeu o tempo limite de 2 s por execução e foi encerrado";
    esperadas = {
        "Executando backup", "(Erro): Falha no Backup", motivo, fecha1, "Banco: localhost:" + bancos[1].string(),
        "Executando backup", "(Erro): Falha no Backup", motivo, fecha2, "Finalizado",
        "Serviço finalizado"};
  }
  const auto linhas = log();
  ASSERT_GE(linhas.size(), esperadas.size());
  EXPECT_EQ(std::vector<std::string>(linhas.end() - static_cast<std::ptrdiff_t>(esperadas.size()), linhas.end()),
            esperadas);
  EXPECT_TRUE(test::fileNamesIn(FBase / "backup").empty()) << "a partial backup was left";
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ServicoE2eFerramentaTravadaTest,
    ::testing::Values(
        TCasoFerramentaTravada{"ToolLimit", "    <limiteFerramentaSegundos>2</limiteFerramentaSegundos>\n", false},
        TCasoFerramentaTravada{"StopLimit", "    <limiteParadaSegundos>2</limiteParadaSegundos>\n", true}),
    [](const ::testing::TestParamInfo<TCasoFerramentaTravada>& i) { return std::string(i.param.nome); });

// Started from a shell with umask 022, the service still makes nothing that others can read: the archive
// holds the whole database.
TEST_F(ServicoE2eTest, StartedWithUmask022ItsFilesAndFoldersAreForItsOwnUserOnly) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  auto c = configuracao({minutoParaTeste(), true, true, false}, {banco});
  const fs::path novo = FBase / "novo";  // every folder below is the service's to create
  c.caminhoLog = novo / "log";
  c.caminhoBackup = novo / "backup";
  c.caminhoLogFerramenta = novo / "backup-log";
  writeFile(FServico.configuracao(), xmlConfiguracao(c));
  const mode_t anterior = ::umask(022);
  FServico.iniciar();
  ::umask(anterior);
  ASSERT_TRUE(
      aguardarLog([](const auto& l) { return contar(l, "Finalizado processo do banco: ") == 1; }, 75s, novo / "log"))
      << FServico.stderrTexto();
  FServico.enviarSinal(SIGTERM);
  ASSERT_EQ(FServico.aguardarFim(60s), std::optional<int>(0)) << FServico.stderrTexto();

  std::map<std::string, int> tipos;
  std::vector<fs::path> caminhos{novo, FBase / "servico" / "VeltoBackupTool.lock"};
  for (const auto& e : fs::recursive_directory_iterator(novo)) caminhos.push_back(e.path());
  for (const auto& p : caminhos) {
    const auto status = fs::symlink_status(p);
    ++tipos[p.extension().string()];
    EXPECT_EQ(status.permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
        << p << " is open to others";
  }
  // What was looked at: the archive, the backup's tool log and the service log.
  EXPECT_EQ(tipos[".zip"], 1);
  EXPECT_EQ(tipos[".log"], 2);
}

}  // namespace
}  // namespace velto::test
