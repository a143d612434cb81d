// The built service end to end: one instance per configuration, and what it finds at its start.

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

const std::string kOutraInstancia = "Outra instância do Velto Backup Tool já está em execução para a configuração ";

// A second service started in the folder of a running one, during its pass: it ends at once, non-zero,
// saying why, and the first one goes on as if nothing happened. Once the first has ended, it starts.
TEST_F(ServicoE2eTest, ASecondInstanceForTheSameConfigurationRefusesToStartWhileTheFirstRuns) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({minutoParaTeste(), true, true, true}, {banco})));
  FServico.iniciar();
  ASSERT_TRUE(aguardarTexto("Banco: ", 75s)) << FServico.stderrTexto();

  TServicoEmExecucao segundo(FBase / "servico", FBase.path(), "stderr-segundo.txt");
  segundo.iniciar();
  const auto codigo = segundo.aguardarFim(30s);
  ASSERT_TRUE(codigo.has_value()) << "the second instance did not end";
  EXPECT_NE(*codigo, 0);
  const std::string erro = segundo.stderrTexto();
  EXPECT_NE(erro.find(kOutraInstancia + FServico.configuracao().string()), std::string::npos) << erro;
  EXPECT_NE(erro.find("VeltoBackupTool.lock"), std::string::npos) << erro;

  EXPECT_TRUE(FServico.emExecucao());
  ASSERT_TRUE(aguardarTexto("Finalizado processo do banco: ", 75s)) << FServico.stderrTexto();
  pararComSucesso();
  const auto linhas = log();
  EXPECT_EQ(contar(linhas, "Inicializando serviço"), 1u);
  EXPECT_EQ(contar(linhas, "Substituição concluída"), 1u);
  EXPECT_EQ(contar(linhas, "(Erro): "), 0u);
  EXPECT_EQ(test::fileNamesIn(FBase / "backup").size(), 1u);
  EXPECT_EQ(firebird::readMarker("localhost:" + banco.string()), "original");

  // The lock went with the first process, however it ended.
  TServicoEmExecucao terceiro(FBase / "servico", FBase.path(), "stderr-terceiro.txt");
  terceiro.iniciar();
  FObservado = &terceiro;
  ASSERT_TRUE(aguardarTexto("Iniciado", 20s, 2)) << terceiro.stderrTexto();
  terceiro.enviarSinal(SIGTERM);
  EXPECT_EQ(terceiro.aguardarFim(60s), std::optional<int>(0)) << terceiro.stderrTexto();
}

// Two services started in the same folder at the same moment: one runs the pass, the other refuses.
TEST_F(ServicoE2eTest, TwoInstancesStartedAtOnceRunOnePass) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({minutoParaTeste(), true, false, false}, {banco})));
  TServicoEmExecucao segundo(FBase / "servico", FBase.path(), "stderr-segundo.txt");
  FServico.iniciar();
  segundo.iniciar();

  const auto fim = Clock::now() + 30s;
  while (FServico.emExecucao() && segundo.emExecucao() && Clock::now() < fim) std::this_thread::sleep_for(20ms);
  TServicoEmExecucao& recusado = FServico.emExecucao() ? segundo : FServico;
  TServicoEmExecucao& ativo = FServico.emExecucao() ? FServico : segundo;
  const auto codigo = recusado.aguardarFim(5s);
  ASSERT_TRUE(codigo.has_value()) << "neither instance refused";
  EXPECT_NE(*codigo, 0);
  EXPECT_NE(recusado.stderrTexto().find(kOutraInstancia), std::string::npos) << recusado.stderrTexto();

  FObservado = &ativo;
  ASSERT_TRUE(aguardarTexto("Finalizado processo do banco: ", 75s)) << ativo.stderrTexto();
  ASSERT_TRUE(ativo.emExecucao());
  ativo.enviarSinal(SIGTERM);
  EXPECT_EQ(ativo.aguardarFim(60s), std::optional<int>(0)) << ativo.stderrTexto();
  const auto linhas = log();
  EXPECT_EQ(contar(linhas, "Inicializando serviço"), 1u);
  EXPECT_EQ(contar(linhas, "Horário encontrado"), 1u);
  EXPECT_EQ(contar(linhas, "(Erro): "), 0u);
  // One pass, one archive holding one whole backup.
  const auto backups = test::fileNamesIn(FBase / "backup");
  ASSERT_EQ(backups.size(), 1u);
  std::string listagem;
  ASSERT_EQ(runShell("7z t '" + (FBase / "backup" / (*backups.begin())).string() + "'", &listagem), 0) << listagem;
}

// What the service reads at its start from its own folders never holds it: the report file as a FIFO is
// set aside with a line in the log, and the temporary files of a write of the state file or of the report
// file that a kill cut off are removed; another file of a similar name stays.
TEST_F(ServicoE2eTest, AtItsStartNoFileItReadsHoldsItAndCutOffWritesAreCleanedUp) {
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"00:00", false, false, false, false})));
  const fs::path fila = FBase / "log" / "RelatoriosPendentes.dat";
  ASSERT_EQ(::mkfifo(fila.c_str(), 0600), 0);
  const std::vector<std::string> sobras = {".EstadoBackups.json.tmp-k3J9aQ", ".RelatoriosPendentes.dat.tmp-Zp0x7Y"};
  for (const auto& nome : sobras) writeFile(FBase / "log" / nome, "{\"versao\": 1, \"ban");
  writeFile(FBase / "log" / "EstadoBackups.json.tmp-k3J9aQ", "de outro programa");
  FServico.iniciar();
  ASSERT_TRUE(aguardarTexto("Iniciado", 20s)) << FServico.stderrTexto();
  pararComSucesso();
  const auto linhas = log();
  EXPECT_EQ(contar(linhas,
                   "(Erro): Arquivo de relatórios pendentes ignorado (não é um arquivo comum: FIFO): " + fila.string()),
            1u)
      << ::testing::PrintToString(linhas);
  for (const auto& nome : sobras)
    EXPECT_EQ(contar(linhas,
                     "Removido o arquivo temporário de uma gravação interrompida: " + (FBase / "log" / nome).string()),
              1u)
        << nome;
  const auto nomes = test::fileNamesIn(FBase / "log");
  for (const auto& nome : sobras) EXPECT_EQ(std::count(nomes.begin(), nomes.end(), nome), 0) << nome;
  EXPECT_EQ(std::count(nomes.begin(), nomes.end(), "EstadoBackups.json.tmp-k3J9aQ"), 1);
}

// The instance lock as a FIFO: a service refuses to start at once and says why, instead of hanging.
TEST_F(ServicoE2eTest, AnInstanceLockThatIsNoRegularFileStopsTheStartWithAMessage) {
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"00:00", false, false, false, false})));
  const fs::path trava = FBase / "servico" / "VeltoBackupTool.lock";
  ASSERT_EQ(::mkfifo(trava.c_str(), 0600), 0);
  FServico.iniciar();
  const auto codigo = FServico.aguardarFim(30s);
  ASSERT_TRUE(codigo.has_value()) << "the service hung on its lock";
  EXPECT_NE(*codigo, 0);
  EXPECT_NE(FServico.stderrTexto().find("Não foi possível criar a trava de instância " + trava.string() + ": " +
                                        trava.string() + ": não é um arquivo comum (FIFO)"),
            std::string::npos)
      << FServico.stderrTexto();
}

}  // namespace
}  // namespace velto::test
