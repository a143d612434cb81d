// The built service end to end with its configuration file: invalid, edited, half-written or missing.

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

// A configuration that does not load at start no longer ends the service (systemd would restart it every
// 30 s with the same file): it is logged, and the service runs without one until a good file arrives.
class ServicoE2eConfiguracaoInvalidaTest : public ServicoE2eTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ServicoE2eConfiguracaoInvalidaTest, AtStartItIsLoggedAndAGoodFileIsLoadedLater) {
  const std::string bom = xmlConfiguracao(configuracao({minutoParaTeste()}));
  if (GetParam().rfind("hora ", 0) == 0)
    writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({GetParam().substr(5)})));
  else if (GetParam() == "truncado") writeFile(FServico.configuracao(), bom.substr(0, bom.size() / 2));
  else fs::create_directory(FServico.configuracao());
  FServico.iniciar();
  const fs::path pastaLog = FBase / "servico" / "LOG";
  ASSERT_TRUE(aguardarLog([](const auto& l) { return contar(l, "Iniciado") == 1; }, 20s, pastaLog))
      << FServico.stderrTexto();
  const auto linhas = mensagensLog(pastaLog);
  ASSERT_EQ(linhas.size(), 3u);
  EXPECT_EQ(linhas[0], "Inicializando serviço");
  EXPECT_EQ(linhas[1].rfind("(Erro): Erro ao carregar a configuração: ", 0), 0u) << linhas[1];
  EXPECT_EQ(linhas[2], "Iniciado");
  EXPECT_TRUE(FServico.emExecucao());

  fs::remove_all(FServico.configuracao());
  gravarSubstituindo(FServico.configuracao(), bom);
  // The good file names the log folder: the log goes on there from the reload on.
  ASSERT_TRUE(aguardarLog([](const auto& l) { return contar(l, "Horário encontrado") == 1; }, 10s, FBase / "log"))
      << FServico.stderrTexto();
  EXPECT_EQ(mensagensLog(pastaLog).back(),
            "Log do serviço transferido para " + (FBase / "log").string() + "/ (caminhoLog alterado)");
  pararComSucesso();
  EXPECT_EQ(mensagensLog(FBase / "log").back(), "Serviço finalizado");
}

INSTANTIATE_TEST_SUITE_P(Arquivos, ServicoE2eConfiguracaoInvalidaTest,
                         ::testing::Values("hora 25:99", "hora 24:00", "hora -1", "truncado", "pasta"));

TEST_F(ServicoE2eTest, EditedConfigurationIsPickedUpWithoutARestart) {
  // At first the time applies on no weekday.
  THorarioTeste nunca{"00:00", false, false, false, false};
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao(nunca)));
  FServico.iniciar();
  ASSERT_TRUE(aguardarTexto("Iniciado", 20s)) << FServico.stderrTexto();

  THorarioTeste agora{minutoParaTeste()};
  const auto gravado = Clock::now();
  gravarSubstituindo(FServico.configuracao(), xmlConfiguracao(configuracao(agora)));
  // One poll of the watcher and one schedule check, each about a second apart.
  ASSERT_TRUE(aguardarTexto("Horário encontrado", 5s)) << FServico.stderrTexto();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gravado).count();
  RecordProperty("reload_to_match_ms", static_cast<int>(ms));
  pararComSucesso();
  EXPECT_EQ(contar(log(), "Horário encontrado"), 1u);
  EXPECT_EQ(contar(log(), "(Erro): "), 0u);
}

TEST_F(ServicoE2eTest, HalfWrittenConfigurationIsLoggedAndALaterGoodOneLoaded) {
  THorarioTeste nunca{"00:00", false, false, false, false};
  const std::string bom = xmlConfiguracao(configuracao(nunca));
  writeFile(FServico.configuracao(), bom);
  FServico.iniciar();
  ASSERT_TRUE(aguardarTexto("Iniciado", 20s)) << FServico.stderrTexto();

  // Written in place and cut off half-way, as a copy interrupted by a full disk would leave it.
  writeFile(FServico.configuracao(), bom.substr(0, bom.size() / 2));
  ASSERT_TRUE(aguardarTexto("(Erro): Erro ao carregar a configuração: ", 10s)) << FServico.stderrTexto();
  const auto linhas = log();
  const auto erro =
      std::find_if(linhas.begin(), linhas.end(), [](const std::string& l) { return l.rfind("(Erro): ", 0) == 0; });
  ASSERT_NE(erro, linhas.end());
  EXPECT_NE(erro->find(FServico.configuracao().string()), std::string::npos) << *erro;
  EXPECT_TRUE(FServico.emExecucao());

  gravarSubstituindo(FServico.configuracao(), xmlConfiguracao(configuracao({minutoParaTeste()})));
  ASSERT_TRUE(aguardarTexto("Horário encontrado", 10s)) << FServico.stderrTexto();
  pararComSucesso();
  EXPECT_EQ(contar(log(), "(Erro): "), 1u);
  EXPECT_EQ(log().back(), "Serviço finalizado");
}

TEST_F(ServicoE2eTest, WithoutAConfigurationTheLogGoesBesideTheExecutableUntilTheFileAppears) {
  FServico.iniciar();
  const fs::path pastaLog = FBase / "servico" / "LOG";
  ASSERT_TRUE(aguardarLog([](const auto& l) { return contar(l, "Iniciado") == 1; }, 20s, pastaLog))
      << FServico.stderrTexto();
  const auto linhas = mensagensLog(pastaLog);
  ASSERT_FALSE(linhas.empty());
  EXPECT_EQ(linhas[0].rfind("(Erro): Arquivo de configuração não encontrado: " + FServico.configuracao().string(), 0),
            0u)
      << linhas[0];

  // The file appears: the scheduler loads it, and the log goes on in the folder it names.
  gravarSubstituindo(FServico.configuracao(), xmlConfiguracao(configuracao({minutoParaTeste()})));
  ASSERT_TRUE(aguardarLog([](const auto& l) { return contar(l, "Horário encontrado") == 1; }, 10s, FBase / "log"))
      << FServico.stderrTexto();
  pararComSucesso();
  EXPECT_EQ(mensagensLog(pastaLog).back(),
            "Log do serviço transferido para " + (FBase / "log").string() + "/ (caminhoLog alterado)");
  const auto novas = mensagensLog(FBase / "log");
  ASSERT_FALSE(novas.empty());
  EXPECT_EQ(novas.front(), "Log do serviço transferido de " + pastaLog.string() + "/ (caminhoLog alterado)");
  EXPECT_EQ(novas.back(), "Serviço finalizado");
}

}  // namespace
}  // namespace velto::test
