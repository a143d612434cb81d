// The service object with its real event loop on a thread of the test: start, the refused and the
// accepted stop, shutdown during a pass, the order of the log lines, and a start without configuration.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "ServicoTestSupport.h"
#include "platform/Servico.h"
#include "service/EstadoBackups.h"
#include "service/SrvVeltoBackupTool.h"

namespace fs = std::filesystem;
using namespace velto;
using namespace velto::test;

namespace {

// Fixture that redirects the configuration file to a temporary folder and sets a fake clock inside
// the scheduled minute. It owns the service and the future of its run loop. A test writes the
// configuration (or leaves it out) before calling iniciar, because the service reads the file when
// it starts.
class Servico : public ::testing::Test {
 protected:
  // Held jobs are released first, so a test that ends with a job still held does not leave the
  // shutdown waiting on it. Only a started loop, one with a valid future, is asked to shut down
  // and then awaited.
  void TearDown() override {
    jobs.segurar(false);
    if (execucao.valid()) {
      servico->solicitarDesligamento();
      execucao.wait();
    }
  }

  // Creates the service (its log is recorded) and runs it on a thread of its own.
  void iniciar() {
    auto ambiente = ambienteTeste(relogio, jobs, notificador);
    // The service asks for its log by file name. Recording the name lets tests check which folder
    // was chosen. Returning the one shared recording log keeps every line, before and after a
    // folder change, in a single list.
    ambiente.criarLog = [this](const std::string& nome) -> ILogPtr {
      arquivoLog = nome;
      return log;
    };
    servico = std::make_unique<TsrvVeltoBackupTool>(ambiente);
    // The service's executar runs on a separate thread. Its bool result is what tests read through
    // execucao.get(). The lambda captures this, so TearDown waits for the loop before the fixture
    // is destroyed.
    execucao = std::async(std::launch::async, [this] { return servico->executar(); });
  }

  // Polls through aguardarAte until this exact line appears in the recording log. It returns false
  // if the line never appears.
  bool aguardarLinha(const std::string& linha) {
    return aguardarAte([&] {
      auto l = log->lines();
      return std::find(l.begin(), l.end(), linha) != l.end();
    });
  }

  // With the default of 0 ms this only checks whether the loop has returned. A longer wait gives
  // the loop time to finish.
  bool terminou(std::chrono::milliseconds espera = 0ms) {
    return execucao.wait_for(espera) == std::future_status::ready;
  }

  TTempDir tmp;
  fs::path arquivo = tmp / "VeltoConfiguracao.xml";
  // The service is expected to read this temp path: the missing-file error later names it.
  TVeltoConfiguracaoDao::TFileNameOverride redirecionamento{arquivo};
  // 2024-01-01 02:00:05, a Monday, in the minute of the configured time.
  std::shared_ptr<TRelogioFalso> relogio = std::make_shared<TRelogioFalso>(momento(1, 2, 0, 5));
  TJobsFalsos jobs;
  std::shared_ptr<TNotificadorGravado> notificador = std::make_shared<TNotificadorGravado>();
  std::shared_ptr<TRecordingLog> log = std::make_shared<TRecordingLog>();
  std::string arquivoLog;
  std::unique_ptr<TsrvVeltoBackupTool> servico;
  std::future<bool> execucao;
};

// With one database held, both stops are refused and each refusal is logged, while the loop keeps
// running. Once the pass has ended, the third stop is accepted. The refusals appear between
// "Horário encontrado" and the job line.
TEST_F(Servico, AStopDuringAPassIsRefusedAndAcceptedAfterIt) {
  gravarConfiguracao(arquivo, novaConfiguracao({{hora(2, 0)}}));
  jobs.segurar(true);
  iniciar();
  ASSERT_TRUE(jobs.aguardarInicio(1));

  EXPECT_FALSE(servico->solicitarParada());
  EXPECT_FALSE(servico->solicitarParada());
  EXPECT_FALSE(terminou(50ms));

  jobs.segurar(false);
  // The test waits for the pass to end, not only for the release: a stop sent in between would
  // still be refused.
  ASSERT_TRUE(aguardarAte([&] { return !servico->executandoTarefa(); }));
  EXPECT_TRUE(servico->solicitarParada());
  ASSERT_TRUE(terminou(5s));
  EXPECT_TRUE(execucao.get());
  EXPECT_EQ(log->lines(), (std::vector<std::string>{
                              "(Info): Inicializando serviço",
                              "(Info): Iniciado",
                              "(Info): Horário encontrado",
                              "(Info): Parada recusada: há um backup em andamento",
                              "(Info): Parada recusada: há um backup em andamento",
                              "(Info): job /dados/BANCO1",
                              "(Info): Finalizado",
                              "(Info): Serviço finalizado",
                          }));
  // A request after the end is answered at once.
  EXPECT_TRUE(servico->solicitarParada());
}

// Behind the control handler of the Windows host: a stop during a pass is refused and the manager hears
// RUNNING again; after the pass the same request is taken.
TEST_F(Servico, BehindTheControlHandlerARefusedStopReportsRunningAgain) {
  // Collects each state the control handler reports. The list is guarded by a lock, and the final
  // check reads it under the same lock.
  struct TStatusGravado final : platform::IServiceStatusSink {
    std::mutex mutex;
    std::vector<platform::TServiceState> estados;
    void report(const platform::TServiceStatus& status) override {
      std::lock_guard lock(mutex);
      estados.push_back(status.state);
    }
  } sink;
  using enum platform::TServiceState;
  gravarConfiguracao(arquivo, novaConfiguracao({{hora(2, 0)}}));
  jobs.segurar(true);
  iniciar();
  THospedagemServico hospedagem(*servico);
  platform::TServiceControlHandler controle(sink, hospedagem);
  controle.starting();
  controle.ready();
  ASSERT_TRUE(jobs.aguardarInicio(1));

  // control returns true even though the service refuses the stop. The expected sequence shows
  // stopPending followed by running, so the manager sees the service running again.
  EXPECT_TRUE(controle.control(platform::TServiceControl::stop));
  EXPECT_EQ(controle.current().state, running);
  EXPECT_FALSE(terminou(50ms));

  jobs.segurar(false);
  ASSERT_TRUE(aguardarAte([&] { return !servico->executandoTarefa(); }));
  EXPECT_TRUE(controle.control(platform::TServiceControl::stop));
  ASSERT_TRUE(terminou(5s));
  EXPECT_TRUE(execucao.get());
  controle.stopped(true);
  std::lock_guard lock(sink.mutex);
  // Traced: starting gives startPending, ready gives running, the refused stop gives stopPending
  // then running, the accepted stop gives stopPending, and stopped(true) gives stopped.
  EXPECT_EQ(sink.estados, (std::vector{startPending, running, stopPending, running, stopPending, stopped}));
}

// Two databases with the first held: a shutdown does not end the loop while a pass runs. The
// service keeps asking the manager for more time, and once released the pass also runs BANCO2
// before the loop returns true.
TEST_F(Servico, ShutdownDuringAPassEndsTheLoopAndWaitsForThePass) {
  gravarConfiguracao(arquivo, novaConfiguracao({{hora(2, 0)}}, 2));
  jobs.segurar(true);
  iniciar();
  ASSERT_TRUE(jobs.aguardarInicio(1));

  servico->solicitarDesligamento();
  // Two extensions show the service waited through more than one 20 ms prorrogation interval
  // instead of returning.
  ASSERT_TRUE(aguardarAte([&] { return notificador->contar("EXTEND_TIMEOUT_USEC=") >= 2; }));
  EXPECT_FALSE(terminou());
  EXPECT_TRUE(servico->executandoTarefa());

  jobs.segurar(false);
  ASSERT_TRUE(terminou(5s));
  EXPECT_TRUE(execucao.get());
  EXPECT_FALSE(servico->executandoTarefa());
  EXPECT_EQ(jobs.quantidade(), 2u);  // the pass ran to its end
  EXPECT_EQ(log->lines(), (std::vector<std::string>{
                              "(Info): Inicializando serviço",
                              "(Info): Iniciado",
                              "(Info): Horário encontrado",
                              "(Info): job /dados/BANCO1",
                              "(Info): job /dados/BANCO2",
                              "(Info): Finalizado",
                              "(Info): Serviço finalizado",
                          }));

  // The service manager heard: ready, what it does, stopping, and more time while the pass ended.
  auto m = notificador->mensagens();
  // Returns the index of the first message starting with the prefix. A missing message gives
  // m.size(), which sorts last, so a check that expects it earlier fails.
  auto pos = [&](const std::string& inicio) {
    return std::find_if(m.begin(), m.end(), [&](const std::string& s) { return s.rfind(inicio, 0) == 0; }) - m.begin();
  };
  EXPECT_EQ(m.front(), "READY=1");
  EXPECT_LT(pos("STATUS=Aguardando o próximo horário"), pos("STATUS=Banco 1 de 2"));
  EXPECT_LT(pos("STATUS=Banco 1 de 2"), pos("STOPPING=1"));
  // 30000000 µs is the 30 s prorrogacao set in ambienteTeste.
  EXPECT_LT(pos("STOPPING=1"), pos("EXTEND_TIMEOUT_USEC=30000000"));
}

// At 10:00 the 02:00 time has passed, so no pass starts. The stop is accepted at once, no job runs
// and no extra time is requested.
TEST_F(Servico, AStopWithoutAPassIsAcceptedAndNothingRuns) {
  relogio->definir(momento(1, 10, 0));
  gravarConfiguracao(arquivo, novaConfiguracao({{hora(2, 0)}}));
  iniciar();
  ASSERT_TRUE(aguardarLinha("(Info): Iniciado"));
  EXPECT_TRUE(servico->solicitarParada());
  ASSERT_TRUE(terminou(5s));
  EXPECT_TRUE(execucao.get());
  EXPECT_EQ(jobs.quantidade(), 0u);
  EXPECT_EQ(notificador->contar("EXTEND_TIMEOUT_USEC="), 0u);
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"(Info): Inicializando serviço", "(Info): Iniciado",
                                                    "(Info): Finalizado", "(Info): Serviço finalizado"}));
}

// Without a configuration file, the log goes to a LOG folder beside the expected file, and the
// first line is the not-found error. Writing the file later makes the service load it. Because the
// clock is still in the 02:00 minute, the pass then runs.
TEST_F(Servico, WithoutConfigurationTheLogGoesBesideItAndTheFileIsLoadedWhenItAppears) {
  iniciar();
  EXPECT_EQ(arquivoLog, (tmp / "LOG" / "VeltoBackupTool.log").string());
  ASSERT_TRUE(aguardarLinha("(Info): Iniciado"));
  const std::string naoEncontrado = "(Erro): Arquivo de configuração não encontrado: " + arquivo.string() +
                                    " (o serviço o carrega assim que ele for criado)";
  EXPECT_EQ(log->lines().front(), naoEncontrado);
  log->consumir(naoEncontrado);
  EXPECT_EQ(jobs.quantidade(), 0u);

  gravarConfiguracao(arquivo, novaConfiguracao({{hora(2, 0)}}));
  ASSERT_TRUE(jobs.aguardarInicio(1));
  ASSERT_TRUE(aguardarAte([&] { return !servico->executandoTarefa(); }));
  EXPECT_TRUE(servico->solicitarParada());
  ASSERT_TRUE(terminou(5s));
}

// A pass whose tool never ends: the shutdown waits only up to the configured bound, then the running job
// is interrupted, the databases not yet begun are skipped and the service still ends normally.
TEST_F(Servico, AShutdownWaitsForAStuckPassOnlyUpToItsBound) {
  // Three databases and a stop bound of 1 s: the held first job never ends on its own. After the
  // bound the interruption ends it, BANCO2 and BANCO3 are skipped, and the loop still returns
  // true.
  auto configuracao = novaConfiguracao({{hora(2, 0)}}, 3);
  configuracao->getVeltoBackupToolConf()->setLimiteParadaSegundos(1);
  gravarConfiguracao(arquivo, configuracao);
  jobs.segurar(true);
  iniciar();
  ASSERT_TRUE(jobs.aguardarInicio(1));
  servico->solicitarDesligamento();
  ASSERT_TRUE(terminou(60s)) << "the shutdown did not end the stuck pass";
  EXPECT_TRUE(execucao.get());
  EXPECT_EQ(jobs.quantidade(), 1u);
  // The tool's own limit stays at 21600 s (six hours). The 1 s stop bound acts through the
  // interruption, not through this limit.
  EXPECT_EQ(jobs.jobs()[0].ambiente.limiteFerramenta, std::chrono::seconds{21600});

  const auto linhas = log->lines();
  // Takes the last five lines, or every line if there are fewer, so a short log fails the
  // comparison instead of building an iterator before begin.
  const std::vector<std::string> fim(linhas.end() - std::min<std::ptrdiff_t>(5, std::ssize(linhas)), linhas.end());
  EXPECT_EQ(fim, (std::vector<std::string>{
                     "(Erro): Erro: a parada esperou 1 s (limiteParadaSegundos) pelo backup em andamento; a "
                     "ferramenta em execução será encerrada",
                     "(Erro): job /dados/BANCO1 interrompido",
                     "(Erro): Erro: a parada do serviço interrompeu a passagem; 2 banco(s) não processado(s)",
                     "(Info): Finalizado", "(Info): Serviço finalizado"}));
  for (const auto& linha : fim) log->consumir(linha);
  // systemd was asked for more time while the service waited.
  EXPECT_GT(notificador->contar("EXTEND_TIMEOUT_USEC="), 0u);
}

TEST_F(Servico, TheConfiguredLogFolderNamesTheLog) {
  auto configuracao = novaConfiguracao({{hora(2, 0)}});
  configuracao->setCaminhoLog((tmp / "logs").string());
  gravarConfiguracao(arquivo, configuracao);
  relogio->definir(momento(1, 10, 0));
  iniciar();
  EXPECT_EQ(arquivoLog, (tmp / "logs" / "VeltoBackupTool.log").string());
}

// Not the end of the service (systemd would only restart it with the same file every 30 s): logged as
// while running, and the service waits without a configuration until a good file arrives.
struct TCasoConfiguracaoInvalida {
  std::string conteudo;  // empty: a folder where the file belongs
  std::string erro;      // the error line, with "<arquivo>" standing for the file's path
};

// Lets gtest print a failing case as its quoted file content.
void PrintTo(const TCasoConfiguracaoInvalida& caso, std::ostream* os) { *os << '"' << caso.conteudo << '"'; }

// Reuses the Servico fixture, so each case gets its own temp folder, fake clock and TearDown.
class ServicoConfiguracaoInvalida : public Servico, public ::testing::WithParamInterface<TCasoConfiguracaoInvalida> {};

TEST_P(ServicoConfiguracaoInvalida, AtStartIsLoggedAndAGoodOneLoadedLater) {
  // An empty content stands for a folder created where the file belongs, which triggers the
  // not-a-regular-file error.
  if (GetParam().conteudo.empty()) fs::create_directory(arquivo);
  else writeFile(arquivo, GetParam().conteudo);
  iniciar();
  ASSERT_TRUE(aguardarLinha("(Info): Iniciado"));
  EXPECT_FALSE(terminou());
  auto linhas = log->lines();
  // Exactly three lines are expected: the start line, the load error, and "Iniciado".
  ASSERT_EQ(linhas.size(), 3u);
  EXPECT_EQ(linhas[0], "(Info): Inicializando serviço");
  std::string erro = GetParam().erro;
  // Replaces the 9-character placeholder "<arquivo>" with the real path. The 25:99 case has no
  // placeholder and is left as it is.
  if (const auto p = erro.find("<arquivo>"); p != std::string::npos) erro.replace(p, 9, arquivo.string());
  EXPECT_TRUE(log->consumir("(Erro): Erro ao carregar a configuração: " + erro));
  EXPECT_EQ(arquivoLog, (tmp / "LOG" / "VeltoBackupTool.log").string());
  EXPECT_EQ(jobs.quantidade(), 0u);

  // remove_all handles both the folder case and a plain file before the good configuration is
  // written.
  fs::remove_all(arquivo);
  gravarConfiguracao(arquivo, novaConfiguracao({{hora(2, 0)}}));
  ASSERT_TRUE(jobs.aguardarInicio(1));
  ASSERT_TRUE(aguardarAte([&] { return !servico->executandoTarefa(); }));
  EXPECT_TRUE(servico->solicitarParada());
  ASSERT_TRUE(terminou(5s));
  EXPECT_TRUE(execucao.get());
}

// Three bad inputs: truncated XML (a parse error with line, column and position), well-formed XML
// whose hour is 25:99, and a folder at the file's path.
INSTANTIATE_TEST_SUITE_P(
    Arquivos, ServicoConfiguracaoInvalida,
    ::testing::Values(
        TCasoConfiguracaoInvalida{"<configuracao><bancos>",
                                  "Arquivo de configuração <arquivo> inválido: o elemento raiz falta ou não termina "
                                  "(linha 1, coluna 23, posição 22)"},
        TCasoConfiguracaoInvalida{"<configuracao><backupTool><horarios><horario><hora>25:99</hora>"
                                  "</horario></horarios></backupTool></configuracao>",
                                  "'25:99' não é uma hora válida"},
        TCasoConfiguracaoInvalida{"", "Arquivo de configuração <arquivo> inválido: não é um arquivo comum (pasta)"}));

// A reloaded configuration that names another log folder: the log goes on there at once, without a
// restart, and the state of the passes that STATUS reads comes along, newer entries kept.
TEST_F(Servico, ANewLogFolderIsFollowedAtOnceWithTheStateOfThePasses) {
  // Folder A holds both databases as successful at 01:00, and folder B holds a newer failed BANCO2
  // at 01:30. After the switch to B, BANCO1 is brought from A and B's newer BANCO2 entry is kept.
  // The 03:00 time keeps any pass from running.
  const fs::path pastaA = tmp / "log-a", pastaB = tmp / "log-b";
  fs::create_directories(pastaA);
  fs::create_directories(pastaB);
  TEstadoBackups antigo;
  for (const char* banco : {"localhost:/dados/BANCO1", "localhost:/dados/BANCO2"}) {
    TEstadoBanco& b = antigo.banco(banco);
    b.inicio = momento(1, 1, 0);
    b.resultado = "sucesso";
  }
  gravarEstado(arquivoEstado(pastaA), antigo);
  // The new folder already knows a later pass of BANCO2 (a RUN after the change): it stays.
  TEstadoBackups novo;
  novo.banco("localhost:/dados/BANCO2").inicio = momento(1, 1, 30);
  novo.banco("localhost:/dados/BANCO2").resultado = "falha";
  gravarEstado(arquivoEstado(pastaB), novo);

  auto configuracao = novaConfiguracao({{hora(3, 0)}}, 2);
  // The trailing slash is echoed back in the expected move and state lines.
  configuracao->setCaminhoLog(pastaA.string() + "/");
  gravarConfiguracao(arquivo, configuracao);
  iniciar();
  ASSERT_TRUE(aguardarLinha("(Info): Iniciado"));
  EXPECT_EQ(arquivoLog, (pastaA / "VeltoBackupTool.log").string());

  configuracao->setCaminhoLog(pastaB.string() + "/");
  gravarConfiguracao(arquivo, configuracao);
  ASSERT_TRUE(aguardarLinha("(Info): Estado dos backups trazido de " + pastaA.string() + "/"));
  EXPECT_EQ(arquivoLog, (pastaB / "VeltoBackupTool.log").string());
  const auto linhas = log->lines();
  const auto antes =
      std::find(linhas.begin(), linhas.end(),
                "(Info): Log do serviço transferido para " + pastaB.string() + "/ (caminhoLog alterado)");
  ASSERT_NE(antes, linhas.end());
  // The move is logged twice, "para" B and then "de" A. They sit next to each other here because
  // both logs are the same recording object.
  EXPECT_EQ(*(antes + 1), "(Info): Log do serviço transferido de " + pastaA.string() + "/ (caminhoLog alterado)");
  const TEstadoBackups levado = lerEstado(arquivoEstado(pastaB));
  ASSERT_EQ(levado.bancos.size(), 2u);
  EXPECT_EQ(levado.buscar("localhost:/dados/BANCO1")->resultado, "sucesso");
  EXPECT_EQ(levado.buscar("localhost:/dados/BANCO2")->resultado, "falha");

  // Saved again with the same folder: nothing moves.
  configuracao->getVeltoBackupToolConf()->setPrefixo("OUTRO_");
  gravarConfiguracao(arquivo, configuracao);
  ASSERT_TRUE(aguardarAte([&] {
    const auto l = log->lines();
    return std::count(l.begin(), l.end(), "(Info): Configuração recarregada") >= 2;
  }));
  const auto depois = log->lines();
  EXPECT_EQ(std::count_if(depois.begin(), depois.end(),
                          [](const std::string& l) { return l.rfind("(Info): Log do serviço transferido", 0) == 0; }),
            2);
}

// Uses the real log factory instead of the recording one. Constructing the service without a
// configuration, without running it, is enough to create LOG under the temp folder with a single
// VeltoBackupTool_ file holding the not-found error.
TEST_F(Servico, TheRealLogWritesTheDailyFileInTheFallbackFolder) {
  TAmbienteServico ambiente = ambienteTeste(relogio, jobs, notificador);
  ambiente.criarLog = criarLogServico;
  TsrvVeltoBackupTool semConfiguracao(ambiente);
  EXPECT_EQ(semConfiguracao.arquivoLog(), (tmp / "LOG" / "VeltoBackupTool.log").string());
  std::vector<fs::path> arquivos;
  for (const auto& e : fs::directory_iterator(tmp / "LOG")) arquivos.push_back(e.path());
  ASSERT_EQ(arquivos.size(), 1u);
  EXPECT_EQ(arquivos[0].filename().string().rfind("VeltoBackupTool_", 0), 0u);
  EXPECT_NE(readFile(arquivos[0]).find("(Erro): Arquivo de configuração não encontrado: " + arquivo.string()),
            std::string::npos);
}

}  // namespace
