// A pass hands every job the service's report queue and says once, at its end, how many reports wait.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "ServicoTestSupport.h"
#include "backup/FilaRelatorios.h"
#include "service/ExecutarTarefa.h"

using namespace velto;
using namespace velto::test;

// With 2 databases and 2 reports each, 4 reports wait and are logged in one line; with 1 database
// and no reports, nothing is logged.
TEST(RelatoriosPassagem, ThePassLogsOnceHowManyReportsWaitAndNothingWhenNoneDo) {
  struct TCaso {
    size_t bancos;
    size_t relatoriosPorJob;
    std::vector<std::string> linhas;
  };
  const TCaso casos[] = {
      {2, 2, {"(Info): Relatórios aguardando envio: 4"}},
      {1, 0, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.bancos) + " database(s), " + std::to_string(c.relatoriosPorJob) + " report(s) each");
    TTempDir pasta;
    TAmbienteFilaRelatorios amb;
    // An endpoint that never takes a report: everything the jobs hand over still waits at the end.
    amb.enviar = [](const TRelatorio&, const TDestinoRelatorios&, const std::atomic<bool>&) {
      return TResultadoEnvio{};
    };
    auto fila = std::make_shared<TFilaRelatorios>(pasta.path(), nullptr, amb);
    auto log = std::make_shared<TRecordingLog>();
    const auto configuracao = novaConfiguracao({{hora(2, 0)}}, c.bancos);
    // Each job builds a reporter on the queue passed in its parameters and adds relatoriosPorJob
    // BACKUP_START reports for its database.
    TFabricaJob fabrica = [&c](const TParametrosJob& p) {
      TAmbienteAddLogBackup a;
      a.fila = p.ambiente.filaRelatorios;
      TAddLogBackup reporter(p.opcoes.codEmpresa, p.opcoes.cnpj, false, "", "", "", 0, "http://127.0.0.1:9/", a);
      for (size_t i = 0; i < c.relatoriosPorJob; ++i) reporter.add("BACKUP_START", p.opcoes.banco);
    };
    // The task runs the first schedule of the configuration and shares the same queue that the job
    // factory hands on to each reporter.
    TExecutarTarefa tarefa(
        configuracao, configuracao->getVeltoBackupToolConf()->getHorarios().front(), log, fabrica,
        [] {
          return TProgramasJob{"gbak", "gfix"};
        },
        [](const std::string&) {}, fila);
    tarefa.iniciar({});
    // ASSERT ends this case if the pass does not finish within 30 s, since the log would be
    // incomplete.
    ASSERT_TRUE(tarefa.aguardar(std::chrono::seconds{30}));
    std::vector<std::string> linhas;
    // Only lines that mention reports are kept, so other log lines from the pass do not affect the
    // comparison.
    for (const auto& l : log->lines())
      if (l.find("Relatórios") != std::string::npos) linhas.push_back(l);
    EXPECT_EQ(linhas, c.linhas);
  }
}
