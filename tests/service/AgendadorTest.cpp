// The scheduler driven tick by tick: a clock the test sets, jobs that record, and the events of the
// watcher and of the task thread handled here as the service thread would.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "ServicoTestSupport.h"
#include "platform/Espera.h"
#include "service/AgendaBackups.h"
#include "service/EstadoBackups.h"
#include "service/FilaServico.h"
#include "service/ModServicoBackupTool.h"
#include "service/NotifyConfigChange.h"
#include "service/Relogio.h"
#include "service/TravaInstancia.h"

namespace fs = std::filesystem;
using namespace velto;
using namespace velto::test;

namespace {

class Agendador : public ::testing::Test {
 protected:
  void TearDown() override {
    jobs.segurar(false);
    agendador.reset();
  }

  void criar(const IVeltoConfiguracaoPtr& configuracao) {
    if (configuracao) gravarConfiguracao(arquivo, configuracao);
    agendador = std::make_unique<TdmdModServicoBackupTool>(fila, log, ambienteTeste(relogio, jobs, notificador));
    jobs.observarMarca([a = agendador.get()] { return a->executandoTarefa(); });
    agendador->iniciar();
  }

  size_t encontrados() {
    auto linhas = log->lines();
    return static_cast<size_t>(std::count(linhas.begin(), linhas.end(), "(Info): Horário encontrado"));
  }

  // One schedule check at `quando`; true when it started a pass.
  bool verificar(TDataHora quando) {
    const size_t antes = encontrados();
    relogio->definir(quando);
    agendador->tmrHorarioTimer();
    return encontrados() > antes;
  }

  // Handles the queued events as the service thread does, until `pronto` holds after one of them.
  bool processarAte(const std::function<bool()>& pronto, std::chrono::milliseconds limite = 5s) {
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (auto evento = fila.aguardar(fim)) {
      if (std::holds_alternative<TEventoTarefaConcluida>(*evento)) {
        agendador->ExecutarTarefaTerminate();
        ++concluidas;
      } else if (auto* c = std::get_if<TEventoConfiguracao>(&*evento)) {
        agendador->carregarConfiguracao(c->configuracao);
        ++configuracoes;
      }
      if (pronto()) return true;
    }
    return false;
  }

  // Lets the running pass end and handles its completion.
  void concluirPasse() {
    jobs.segurar(false);
    const size_t alvo = concluidas + 1;
    ASSERT_TRUE(processarAte([&] { return concluidas >= alvo; }));
  }

  // Saves a configuration and waits until the watcher's event has been handled.
  void recarregar(const IVeltoConfiguracaoPtr& configuracao) {
    const size_t alvo = configuracoes + 1;
    gravarConfiguracao(arquivo, configuracao);
    ASSERT_TRUE(processarAte([&] { return configuracoes >= alvo; }));
  }

  TTempDir tmp;
  fs::path arquivo = tmp / "VeltoConfiguracao.xml";
  TVeltoConfiguracaoDao::TFileNameOverride redirecionamento{arquivo};
  std::shared_ptr<TRelogioFalso> relogio = std::make_shared<TRelogioFalso>();
  TJobsFalsos jobs;
  std::shared_ptr<TNotificadorGravado> notificador = std::make_shared<TNotificadorGravado>();
  std::shared_ptr<TRecordingLog> log = std::make_shared<TRecordingLog>();
  TFilaServico fila;
  size_t concluidas = 0;
  size_t configuracoes = 0;
  std::unique_ptr<TdmdModServicoBackupTool> agendador;
};

TEST_F(Agendador, EachWeekdayOfTheCalendarMatchesItsOwnDayOnly) {
  // 1 to 7 January 2024: Monday to Sunday.
  const TDias dias[] = {TDias::Segunda, TDias::Terca,  TDias::Quarta, TDias::Quinta,
                        TDias::Sexta,   TDias::Sabado, TDias::Domingo};
  for (int configurado = 0; configurado < 7; ++configurado) {
    criar(novaConfiguracao({{hora(2, 0), TSetDias{dias[configurado]}}}));
    for (int dia = 1; dia <= 7; ++dia) {
      const bool disparou = verificar(momento(dia, 2, 0, 10));
      EXPECT_EQ(disparou, dia - 1 == configurado) << "configurado " << configurado << ", dia " << dia;
      if (disparou) concluirPasse();
    }
    agendador.reset();
  }
}

struct TCasoJanela {
  THora configurada;
  TDataHora agora;
  bool dispara;
};

TEST_F(Agendador, WindowRunsFromTheConfiguredTimeToFiftyNineSecondsAfterCutToTheMinute) {
  const TCasoJanela casos[] = {
      {hora(2, 0), momento(1, 1, 59, 59, 999), false},
      {hora(2, 0), momento(1, 2, 0, 0), true},
      {hora(2, 0), momento(1, 2, 0, 59, 999), true},
      {hora(2, 0), momento(1, 2, 1, 0), false},
      // Seconds in the configured time: the minute 02:00 lies before 02:00:30, the minute 02:01 inside.
      {hora(2, 0, 30), momento(1, 2, 0, 45), false},
      {hora(2, 0, 30), momento(1, 2, 1, 0), true},
      {hora(2, 0, 30), momento(1, 2, 1, 59), true},
      {hora(2, 0, 30), momento(1, 2, 2, 0), false},
      // The window of 23:59:30 would end after midnight: it never matches.
      {hora(23, 59, 30), momento(1, 23, 59, 59), false},
      {hora(23, 59, 30), momento(2, 0, 0, 10), false},
      {hora(23, 59), momento(1, 23, 59, 50), true},
      {hora(0, 0), momento(1, 0, 0, 0), true},
  };
  for (const auto& caso : casos) {
    criar(novaConfiguracao({{caso.configurada}}));
    const bool disparou = verificar(caso.agora);
    EXPECT_EQ(disparou, caso.dispara) << "hora " << caso.configurada.count() << " ms, agora "
                                      << caso.agora.time_since_epoch().count();
    if (disparou) concluirPasse();
    agendador.reset();
  }
}

TEST_F(Agendador, ATimeRunsOncePerMatchingDayAtTheFirstCheckOfItsMinute) {
  criar(novaConfiguracao({{hora(2, 0), TSetDias{TDias::Segunda, TDias::Terca}}}));
  EXPECT_TRUE(verificar(momento(1, 2, 0, 5)));
  concluirPasse();
  EXPECT_FALSE(verificar(momento(1, 2, 0, 30)));
  EXPECT_FALSE(verificar(momento(1, 2, 0, 59)));
  EXPECT_TRUE(verificar(momento(2, 2, 0, 1)));
  concluirPasse();
  EXPECT_FALSE(verificar(momento(2, 2, 0, 40)));
  EXPECT_FALSE(verificar(momento(3, 2, 0, 1)));  // Wednesday is not configured
  EXPECT_EQ(encontrados(), 2u);
  EXPECT_EQ(jobs.quantidade(), 2u);
}

TEST_F(Agendador, TwoTimesInOneMinuteRunOneAfterTheOtherWithinTheMinute) {
  auto configuracao = novaConfiguracao({{hora(2, 0)}, {hora(2, 0)}});
  configuracao->getVeltoBackupToolConf()->getHorarios()[0]->setcompactar(true);
  configuracao->getVeltoBackupToolConf()->getHorarios()[1]->setrestaurar(true);
  criar(configuracao);

  jobs.segurar(true);
  ASSERT_TRUE(verificar(momento(1, 2, 0, 5)));
  ASSERT_TRUE(jobs.aguardarInicio(1));
  EXPECT_FALSE(verificar(momento(1, 2, 0, 20)));  // the first still runs
  concluirPasse();
  EXPECT_TRUE(verificar(momento(1, 2, 0, 40)));
  concluirPasse();
  EXPECT_FALSE(verificar(momento(1, 2, 0, 50)));

  auto feitos = jobs.jobs();
  ASSERT_EQ(feitos.size(), 2u);
  EXPECT_TRUE(feitos[0].opcoes.compactar);
  EXPECT_FALSE(feitos[0].opcoes.restaurar);
  EXPECT_FALSE(feitos[1].opcoes.compactar);
  EXPECT_TRUE(feitos[1].opcoes.restaurar);
}

TEST_F(Agendador, ATimeWhoseMinutePassesDuringARunIsSkippedForTheDay) {
  auto configuracao = novaConfiguracao({{hora(2, 0)}, {hora(2, 1)}});
  criar(configuracao);
  jobs.segurar(true);
  ASSERT_TRUE(verificar(momento(1, 2, 0, 5)));
  ASSERT_TRUE(jobs.aguardarInicio(1));
  EXPECT_FALSE(verificar(momento(1, 2, 1, 10)));
  EXPECT_FALSE(verificar(momento(1, 2, 1, 59)));
  concluirPasse();
  EXPECT_FALSE(verificar(momento(1, 2, 2, 0)));
  EXPECT_EQ(jobs.quantidade(), 1u);
  // The next day it runs again.
  EXPECT_TRUE(verificar(momento(2, 2, 1, 0)));
  concluirPasse();
}

// Saving the file, even unchanged, builds new time objects; what already ran today stays run.
TEST_F(Agendador, AReloadNeverRunsATimeTwiceInOneDay) {
  auto comOpcoes = [](THorarioTeste h) {
    h.compactar = h.restaurar = h.substituir = true;
    return h;
  };
  struct Caso {
    const char* nome;
    bool duranteOPasse;                                // saved while the pass runs, applied at its end
    std::vector<std::vector<THorarioTeste>> gravados;  // saved one after the other
    bool rodaDeNovo;                                   // at 02:00:40 of the same day
  };
  const Caso casos[] = {
      {"unchanged, after the pass", false, {{{hora(2, 0)}}}, false},
      {"unchanged, during the pass", true, {{{hora(2, 0)}}}, false},
      {"other options", false, {{comOpcoes({hora(2, 0)})}}, false},
      {"another time put before it", false, {{{hora(1, 0)}, {hora(2, 0)}}}, false},
      {"removed, then put back", false, {{{hora(3, 0)}}, {{hora(2, 0)}}}, false},
      // Not the time that ran: a second entry of the same minute runs as it would have without a reload.
      {"a second entry of the same minute", false, {{{hora(2, 0)}, {hora(2, 0)}}}, true},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    criar(novaConfiguracao({{hora(2, 0)}}));
    const size_t antes = jobs.quantidade();
    if (caso.duranteOPasse) jobs.segurar(true);
    ASSERT_TRUE(verificar(momento(1, 2, 0, 5)));
    if (caso.duranteOPasse) {
      ASSERT_TRUE(jobs.aguardarInicio(antes + 1));
      gravarConfiguracao(arquivo, novaConfiguracao(caso.gravados[0]));
      concluirPasse();
      // The watcher's event may have come just before the pass's end.
      ASSERT_TRUE(configuracoes > 0 || processarAte([&] { return configuracoes > 0; }));
    } else {
      concluirPasse();
      for (const auto& horarios : caso.gravados) recarregar(novaConfiguracao(horarios));
    }
    EXPECT_EQ(verificar(momento(1, 2, 0, 40)), caso.rodaDeNovo);
    if (caso.rodaDeNovo) concluirPasse();
    EXPECT_FALSE(verificar(momento(1, 2, 0, 50)));
    // The next day the time runs again.
    EXPECT_TRUE(verificar(momento(2, 2, 0, 0)));
    concluirPasse();
    configuracoes = 0;
  }
}

// A time of day that was not run today is a new time, however the file got it.
TEST_F(Agendador, AReloadThatMovesATimeIntoTheCurrentMinuteRunsIt) {
  criar(novaConfiguracao({{hora(2, 0)}}));
  ASSERT_TRUE(verificar(momento(1, 2, 0, 5)));
  concluirPasse();
  recarregar(novaConfiguracao({{hora(2, 1)}}));
  EXPECT_TRUE(verificar(momento(1, 2, 1, 5)));
  concluirPasse();
  EXPECT_FALSE(verificar(momento(1, 2, 1, 30)));
}

TEST_F(Agendador, AChangeSavedDuringARunIsAppliedAfterItAndDoesNotTouchTheRun) {
  criar(novaConfiguracao({{hora(2, 0)}}, 3, "11111111000111"));
  jobs.segurar(true);
  ASSERT_TRUE(verificar(momento(1, 2, 0, 5)));
  ASSERT_TRUE(jobs.aguardarInicio(1));

  gravarConfiguracao(arquivo, novaConfiguracao({{hora(3, 0)}}, 1, "22222222000122"));
  // While the pass runs the watcher leaves the file alone.
  EXPECT_FALSE(processarAte([&] { return configuracoes > 0; }, 150ms));

  concluirPasse();
  ASSERT_TRUE(processarAte([&] { return configuracoes > 0; }));
  // The log says when the new file took effect: after the pass, once.
  const auto linhas = log->lines();
  const auto recarga = std::find(linhas.begin(), linhas.end(), "(Info): Configuração recarregada");
  ASSERT_NE(recarga, linhas.end());
  EXPECT_EQ(std::count(linhas.begin(), linhas.end(), "(Info): Configuração recarregada"), 1);
  EXPECT_EQ(std::find_if(recarga, linhas.end(), [](const std::string& l) { return l.starts_with("(Info): job "); }),
            linhas.end());
  auto feitos = jobs.jobs();
  ASSERT_EQ(feitos.size(), 3u);
  for (const auto& job : feitos) EXPECT_EQ(job.opcoes.cnpj, "11111111000111");

  EXPECT_FALSE(verificar(momento(1, 2, 0, 30)));  // the old time is gone
  EXPECT_TRUE(verificar(momento(1, 3, 0, 0)));
  concluirPasse();
  feitos = jobs.jobs();
  ASSERT_EQ(feitos.size(), 4u);
  EXPECT_EQ(feitos[3].opcoes.cnpj, "22222222000122");
}

TEST_F(Agendador, AFailedReloadKeepsTheOldConfigurationAndItsTableAndTheNextGoodChangeLoads) {
  criar(novaConfiguracao({{hora(2, 0)}}));
  ASSERT_TRUE(verificar(momento(1, 2, 0, 5)));
  concluirPasse();

  // A file cut off half-way, then one with a time that does not parse.
  const std::string bom = readFile(arquivo);
  std::string invalidoHora = bom;
  const auto inicio = invalidoHora.find("<hora>");
  ASSERT_NE(inicio, std::string::npos);
  const auto fim = invalidoHora.find("</hora>", inicio);
  invalidoHora.replace(inicio + 6, fim - inicio - 6, "25:99");
  for (const std::string& conteudo : {bom.substr(0, bom.size() / 2), invalidoHora}) {
    const size_t erros = [&] {
      auto l = log->lines();
      return static_cast<size_t>(std::count_if(l.begin(), l.end(), [](const std::string& s) {
        return s.rfind("(Erro): Erro ao carregar a configuração: ", 0) == 0;
      }));
    }();
    writeFile(arquivo, conteudo);
    ASSERT_TRUE(aguardarAte([&] {
      auto l = log->lines();
      return static_cast<size_t>(std::count_if(l.begin(), l.end(), [](const std::string& s) {
               return s.rfind("(Erro): Erro ao carregar a configuração: ", 0) == 0;
             })) > erros;
    }));
  }
  EXPECT_FALSE(processarAte([&] { return configuracoes > 0; }, 50ms));
  {
    const auto l = log->lines();
    EXPECT_EQ(std::find(l.begin(), l.end(), "(Info): Configuração recarregada"), l.end());
  }
  {
    // Each file is written in place, so a change event can show it empty, cut off anywhere or twice: every
    // error is a cut-off file or the time that does not parse, and the last one is the time's.
    const std::string carregar = "(Erro): Erro ao carregar a configuração: ";
    const std::string cortado =
        carregar + "Arquivo de configuração " + arquivo.string() + " inválido: o elemento raiz falta ou não termina (";
    const std::string hora = carregar + "'25:99' não é uma hora válida";
    std::vector<std::string> erros;
    for (const auto& l : log->lines())
      if (l.rfind("(Erro): ", 0) == 0) erros.push_back(l);
    for (const auto& erro : erros) EXPECT_TRUE(erro.rfind(cortado, 0) == 0 || erro == hora) << erro;
    EXPECT_EQ(erros.back(), hora);
    EXPECT_GE(log->consumirCada(hora), 1u);
    for (const auto& erro : erros)
      if (erro != hora) log->consumirCada(erro);
  }
  // The old configuration and its last-run entry are still in force.
  EXPECT_FALSE(verificar(momento(1, 2, 0, 30)));
  EXPECT_TRUE(verificar(momento(2, 2, 0, 0)));
  concluirPasse();

  recarregar(novaConfiguracao({{hora(4, 0)}}));
  EXPECT_FALSE(verificar(momento(3, 2, 0, 0)));
  EXPECT_TRUE(verificar(momento(3, 4, 0, 0)));
  concluirPasse();
}

TEST_F(Agendador, WithoutAFileNothingRunsUntilTheFileAppearsAndADeletedFileChangesNothing) {
  criar(nullptr);
  EXPECT_FALSE(verificar(momento(1, 2, 0, 5)));
  EXPECT_EQ(notificador->mensagens().back(), "STATUS=Aguardando o arquivo de configuração " + arquivo.string());
  recarregar(novaConfiguracao({{hora(2, 0)}}));
  EXPECT_TRUE(verificar(momento(1, 2, 0, 10)));
  concluirPasse();
  fs::remove(arquivo);
  EXPECT_FALSE(processarAte([&] { return configuracoes > 1; }, 100ms));
  EXPECT_TRUE(verificar(momento(2, 2, 0, 10)));
  concluirPasse();
}

struct TCasoFalhaJob {
  std::optional<size_t> falhaNoBanco;
  std::vector<std::string> processados;
};

TEST_F(Agendador, AnErrorEscapingAJobEndsThePassAndClearsTheFlag) {
  const TCasoFalhaJob casos[] = {
      {std::nullopt, {"/dados/BANCO1", "/dados/BANCO2", "/dados/BANCO3"}},
      {2, {"/dados/BANCO1", "/dados/BANCO2"}},
      {1, {"/dados/BANCO1"}},
      {3, {"/dados/BANCO1", "/dados/BANCO2", "/dados/BANCO3"}},
  };
  criar(novaConfiguracao({{hora(2, 0)}}, 3));
  int dia = 1;
  for (const auto& caso : casos) {
    jobs.falharNoBanco(caso.falhaNoBanco);
    const size_t antes = jobs.quantidade();
    ASSERT_TRUE(verificar(momento(dia++, 2, 0, 5)));
    concluirPasse();
    EXPECT_FALSE(agendador->executandoTarefa());
    auto feitos = jobs.jobs();
    std::vector<std::string> processados;
    for (size_t i = antes; i < feitos.size(); ++i) processados.push_back(feitos[i].opcoes.banco);
    EXPECT_EQ(processados, caso.processados);
  }
  // Each pass that an error ended says so once, with the error's text; the time still counts as run.
  std::vector<std::string> erros;
  for (const auto& linha : log->lines()) {
    if (linha.find("falha do job") != std::string::npos) erros.push_back(linha);
  }
  EXPECT_EQ(erros, (std::vector<std::string>{"(Erro): Erro: falha do job /dados/BANCO2",
                                             "(Erro): Erro: falha do job /dados/BANCO1",
                                             "(Erro): Erro: falha do job /dados/BANCO3"}));
  for (const auto& erro : erros) log->consumir(erro);
  EXPECT_FALSE(verificar(momento(dia - 1, 2, 0, 30)));
}

TEST_F(Agendador, EveryJobGetsTheFullArgumentsOfItsDatabaseTheTimeAndTheSettings) {
  auto configuracao = novaConfiguracao({{hora(2, 0)}}, 2, "12345678000199");
  configuracao->getVeltoBackupToolConf()->getHorarios()[0]->setrestaurar(true);
  configuracao->getVeltoBackupToolConf()->getHorarios()[0]->setsubstituir(true);
  configuracao->getVeltoBackupToolConf()->setUsuarioManutencao("manut");
  configuracao->getVeltoBackupToolConf()->setSenhaManutencao("s3nha");
  configuracao->setUrlLogBackup("http://127.0.0.1:9/addLogBackup.php");
  auto proxy = configuracao->getVeltoProxyConfig();
  proxy->setativo(false);  // values are passed all the same
  proxy->sethostname("proxy.local");
  proxy->setusername("pu");
  proxy->setpassword("pp");
  proxy->setport(3128);
  criar(configuracao);
  ASSERT_TRUE(verificar(momento(1, 2, 0, 5)));
  concluirPasse();

  auto feitos = jobs.jobs();
  ASSERT_EQ(feitos.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& p = feitos[i];
    EXPECT_EQ(p.opcoes.host, "localhost");
    EXPECT_EQ(p.opcoes.banco, "/dados/BANCO" + std::to_string(i + 1));
    EXPECT_EQ(p.opcoes.caminhoBackup, "/backups");
    EXPECT_EQ(p.opcoes.caminhoLog, "/backups/log");
    EXPECT_EQ(p.opcoes.prefixo, "BK_");
    EXPECT_EQ(p.opcoes.extensao, "FBK");
    EXPECT_EQ(p.opcoes.gbak, "/opt/ferramentas/gbak");
    EXPECT_EQ(p.opcoes.gfix, "/opt/ferramentas/gfix");
    EXPECT_EQ(p.opcoes.qtdeDiasBackup, 7);
    EXPECT_FALSE(p.opcoes.compactar);
    EXPECT_TRUE(p.opcoes.restaurar);
    EXPECT_TRUE(p.opcoes.substituir);
    EXPECT_EQ(p.opcoes.codEmpresa, "");
    EXPECT_EQ(p.opcoes.cnpj, "12345678000199");
    EXPECT_FALSE(p.opcoes.relatorios.proxyAtivo);
    EXPECT_EQ(p.opcoes.relatorios.proxyHostName, "proxy.local");
    EXPECT_EQ(p.opcoes.relatorios.proxyUserName, "pu");
    EXPECT_EQ(p.opcoes.relatorios.proxyPassword, "pp");
    EXPECT_EQ(p.opcoes.relatorios.proxyPort, 3128);
    EXPECT_EQ(p.opcoes.manutencao.usuario, "manut");
    EXPECT_EQ(p.opcoes.manutencao.senha, "s3nha");
    EXPECT_EQ(p.opcoes.relatorios.url, "http://127.0.0.1:9/addLogBackup.php");
  }
  EXPECT_TRUE(jobs.flagSempreLevantada());
  // The jobs of one pass share one list of the pass's files; the next pass starts a new one.
  ASSERT_TRUE(feitos[0].ambiente.arquivosDaPassagem);
  EXPECT_EQ(feitos[0].ambiente.arquivosDaPassagem, feitos[1].ambiente.arquivosDaPassagem);
  ASSERT_TRUE(verificar(momento(2, 2, 0, 5)));
  concluirPasse();
  feitos = jobs.jobs();
  ASSERT_EQ(feitos.size(), 4u);
  EXPECT_NE(feitos[2].ambiente.arquivosDaPassagem, feitos[0].ambiente.arquivosDaPassagem);
  EXPECT_EQ(feitos[2].ambiente.arquivosDaPassagem, feitos[3].ambiente.arquivosDaPassagem);
  // The job's lines reach the service log and, with the database, the service manager's status.
  auto linhas = log->lines();
  EXPECT_NE(std::find(linhas.begin(), linhas.end(), "(Info): job /dados/BANCO2"), linhas.end());
  EXPECT_GE(notificador->contar("STATUS=Banco 2 de 2 (localhost:/dados/BANCO2): job /dados/BANCO2"), 1u);
}

TEST_F(Agendador, AnEmptyDatabaseListRaisesAndClearsTheFlagAndLogsNothingMore) {
  // The store writes no file without a default database: cut the list out of a written one.
  gravarConfiguracao(arquivo, novaConfiguracao({{hora(2, 0)}}, 1));
  std::string texto = readFile(arquivo);
  const auto inicio = texto.find("<bancos>");
  const auto fim = texto.find("</bancos>");
  ASSERT_TRUE(inicio != std::string::npos && fim != std::string::npos);
  writeFile(arquivo, texto.substr(0, inicio) + "<bancos/>" + texto.substr(fim + 9));
  criar(nullptr);
  ASSERT_TRUE(verificar(momento(1, 2, 0, 5)));
  concluirPasse();
  EXPECT_FALSE(agendador->executandoTarefa());
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"(Info): Iniciado", "(Info): Horário encontrado"}));
}

TEST_F(Agendador, TerminarWaitsForThePassAskingForMoreTimeMeanwhile) {
  criar(novaConfiguracao({{hora(2, 0)}}));
  jobs.segurar(true);
  ASSERT_TRUE(verificar(momento(1, 2, 0, 5)));
  ASSERT_TRUE(jobs.aguardarInicio(1));
  std::thread liberar([&] {
    std::this_thread::sleep_for(100ms);
    jobs.segurar(false);
  });
  agendador->terminar();
  liberar.join();
  EXPECT_FALSE(agendador->executandoTarefa());
  EXPECT_GE(notificador->contar("EXTEND_TIMEOUT_USEC=30000000"), 2u);
  auto linhas = log->lines();
  ASSERT_GE(linhas.size(), 2u);
  EXPECT_EQ(linhas[linhas.size() - 2], "(Info): job /dados/BANCO1");
  EXPECT_EQ(linhas.back(), "(Info): Finalizado");
  EXPECT_FALSE(agendador->timerAtivo());
  // The completion event left behind finds nothing to do.
  EXPECT_TRUE(processarAte([&] { return concluidas > 0; }));
}

}  // namespace

namespace {

TEST(RelogioLocal, ReadsTheLocalDateAndTimeOfTheSystemClock) {
  using namespace std::chrono;
  TRelogioLocal relogio;
  const auto antes = system_clock::now();
  const TDataHora agora = relogio.agora();
  const std::tm tm = platform::localTime(antes);
  const auto dia = floor<days>(agora);
  const year_month_day ymd{dia};
  EXPECT_EQ(static_cast<int>(ymd.year()), tm.tm_year + 1900);
  EXPECT_EQ(static_cast<unsigned>(ymd.month()), static_cast<unsigned>(tm.tm_mon + 1));
  EXPECT_EQ(static_cast<unsigned>(ymd.day()), static_cast<unsigned>(tm.tm_mday));
  EXPECT_EQ(weekday{dia}.c_encoding(), static_cast<unsigned>(tm.tm_wday));
  const auto esperado = hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
  const auto lido = agora - dia;
  // Read a moment apart: within two seconds (a midnight in between is not worth a retry here).
  EXPECT_LE(abs(duration_cast<milliseconds>(lido - esperado)), 2000ms);
}

// The instant of a local time, for a sleep the system keeps: the clock's own reading maps back to now, and
// a later local time to as much later (a day's change of summer time aside, which these do not cross).
TEST(RelogioLocal, GivesTheSystemInstantOfALocalTime) {
  using namespace std::chrono;
  TRelogioLocal relogio;
  const TDataHora agora = relogio.agora();
  const auto instante = relogio.instante(agora);
  ASSERT_TRUE(instante);
  EXPECT_LE(abs(duration_cast<milliseconds>(*instante - system_clock::now())), 2000ms);
  const auto daquiAUmMinuto = relogio.instante(agora + minutes{1} + milliseconds{250});
  ASSERT_TRUE(daquiAUmMinuto);
  EXPECT_EQ(duration_cast<milliseconds>(*daquiAUmMinuto - *instante), minutes{1} + milliseconds{250});
}

}  // namespace

namespace {

// A manual pass of another process (RUN) holds the pass lock: the time that comes meanwhile is logged and
// skipped for the day, and the start's repair of interrupted passes leaves that pass's files alone.
TEST_F(Agendador, WhileAnotherProcessHoldsThePassATimeIsSkippedAndTheStartRepairsNothing) {
  gravarConfiguracao(arquivo, novaConfiguracao({{hora(2, 0)}}));
  size_t reparos = 0;
  auto ambiente = ambienteTeste(relogio, jobs, notificador);
  ambiente.recuperarInterrompidos = [&](const IVeltoConfiguracaoPtr&, const ILogPtr&) { ++reparos; };
  {
    // Another open file description of the same file: flock counts it as another holder.
    auto outra = TTravaPassagem::tentar(arquivo);
    ASSERT_TRUE(outra);
    agendador = std::make_unique<TdmdModServicoBackupTool>(fila, log, ambiente);
    agendador->iniciar();
    EXPECT_EQ(reparos, 0u);
    relogio->definir(momento(1, 2, 0, 5));
    agendador->tmrHorarioTimer();
    EXPECT_EQ(jobs.quantidade(), 0u);
    const auto linhas = log->lines();
    EXPECT_TRUE(std::any_of(linhas.begin(), linhas.end(), [](const std::string& l) {
      return l.rfind("(Erro): Outro processo (processo ", 0) == 0 &&
             l.find("está executando uma passagem de backup para esta configuração") != std::string::npos;
    })) << linhas.back();
    // Later in the same minute it is not tried again.
    relogio->definir(momento(1, 2, 0, 30));
    agendador->tmrHorarioTimer();
    EXPECT_EQ(jobs.quantidade(), 0u);
    // Refused once at the start (no repair) and once by the time; the lock is named with its holder.
    const std::string recusa = "(Erro): Outro processo (" + TTravaPassagem::ocupadaPor(arquivo) +
                               ") está executando uma passagem de backup para esta configuração (trava " +
                               TTravaPassagem::arquivoTrava(arquivo).string() + ")";
    EXPECT_EQ(log->consumirCada(recusa), 2u);
  }
  // Once the other process let go, the next day's time runs, holding the lock for the length of its pass.
  jobs.segurar(true);
  ASSERT_TRUE(verificar(momento(2, 2, 0, 5)));
  EXPECT_FALSE(TTravaPassagem::tentar(arquivo));
  concluirPasse();
  EXPECT_TRUE(TTravaPassagem::tentar(arquivo));
  EXPECT_EQ(jobs.quantidade(), 1u);
}

// What the service manager's status line shows during a pass: the database, the step and gbak's progress
// against the database's tables; and the state file the pass leaves in the log folder.
TEST_F(Agendador, ThePassShowsItsProgressAsTheServiceStatusAndLeavesTheStateFile) {
  auto configuracao = novaConfiguracao({{hora(2, 0)}});
  configuracao->setCaminhoLog((tmp / "log").string() + "/");
  fs::create_directories(tmp / "log");
  gravarConfiguracao(arquivo, configuracao);
  auto ambiente = ambienteTeste(relogio, jobs, notificador);
  ambiente.contarTabelas = [](const std::string&) { return std::optional<size_t>(3); };
  ambiente.fabricaJob = [](const TParametrosJob& p) {
    p.aLog->info("Executando backup");
    p.ambiente.saidaFerramenta("gbak:    writing data for table CLIENTE\ngbak:10 records written\n");
    p.ambiente.saidaFerramenta("gbak:    writing data for table PEDIDO\n");
    p.aLog->error("Falha no Backup");
    p.aLog->error("Erro: gbak terminou com 1");
  };
  agendador = std::make_unique<TdmdModServicoBackupTool>(fila, log, ambiente);
  agendador->iniciar();
  ASSERT_TRUE(verificar(momento(1, 2, 0, 5)));
  ASSERT_TRUE(processarAte([&] { return concluidas >= 1; }));

  EXPECT_GE(notificador->contar("STATUS=Banco 1 de 1 (localhost:/dados/BANCO1): Backup, tabela CLIENTE, 1 de 3 "
                                "tabelas (33%)"),
            1u);
  EXPECT_GE(notificador->contar("STATUS=Banco 1 de 1 (localhost:/dados/BANCO1): Backup, tabela PEDIDO, 1 de 3 "
                                "tabelas (33%)"),
            1u);
  const TEstadoBackups estado = lerEstado(arquivoEstado(tmp / "log"));
  ASSERT_EQ(estado.bancos.size(), 1u);
  EXPECT_EQ(estado.bancos[0].origem, "servico");
  EXPECT_EQ(estado.bancos[0].resultado, "falha");
  EXPECT_EQ(estado.bancos[0].motivo, "Backup: gbak terminou com 1");
  log->consumir("(Erro): Falha no Backup");
  log->consumir("(Erro): Erro: gbak terminou com 1");
}

}  // namespace

TEST(AgendaBackups, TheNextCheckIsTheStartOfTheNextMinuteInWhichATimeComes) {
  const TSetDias segunda{TDias::Segunda};
  struct TCaso {
    const char* nome;
    std::vector<THorarioTeste> horarios;
    TDataHora agora;
    std::optional<TDataHora> proxima;
  };
  const TCaso casos[] = {
      {"later today", {{hora(2, 0)}}, momento(1, 1, 0, 10), momento(1, 2, 0)},
      {"within its minute: tomorrow's", {{hora(2, 0)}}, momento(1, 2, 0, 0), momento(2, 2, 0)},
      {"the nearest of several", {{hora(3, 0)}, {hora(2, 30)}}, momento(1, 1, 0), momento(1, 2, 30)},
      {"weekly, a week ahead", {{hora(2, 0), segunda}}, momento(1, 2, 0, 30), momento(8, 2, 0)},
      {"with seconds: the minute after", {{hora(2, 0, 30)}}, momento(1, 2, 0, 40), momento(1, 2, 1)},
      {"past 23:59:00: a look at midnight", {{hora(23, 59, 30)}}, momento(1, 23, 0), momento(2, 0, 0)},
      {"no day", {{hora(2, 0), TSetDias{}}}, momento(1, 0, 0), std::nullopt},
      {"no time", {}, momento(1, 0, 0), std::nullopt},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    EXPECT_EQ(proximaVerificacao(novaConfiguracao(caso.horarios)->getVeltoBackupToolConf(), caso.agora), caso.proxima);
  }
}

// The service sleeps until the check the scheduler plans; the system wakes it there whatever the clock
// did meanwhile, and at once when the clock is set. Driven here by a scripted clock: a sleep moves it to
// the planned check, a jump sets it anywhere.
TEST_F(Agendador, AClockThatJumpsNeitherSkipsNorRepeatsATime) {
  struct TPasso {
    std::optional<TDataHora> salto;  // empty: sleep until the planned check
  };
  const TPasso dormir{};
  auto saltar = [](TDataHora para) { return TPasso{para}; };
  struct TCaso {
    const char* nome;
    TDataHora inicio;
    std::vector<TPasso> passos;
    std::vector<TDataHora> passagens;  // when passes started
  };
  const TCaso casos[] = {
      {"plain sleeps", momento(1, 1, 0), {dormir, dormir}, {momento(1, 2, 0), momento(2, 2, 0)}},
      {"set back after the time ran",
       momento(1, 1, 59, 50),
       {dormir, saltar(momento(1, 1, 59, 0)), dormir, dormir},
       {momento(1, 2, 0), momento(2, 2, 0)}},
      {"set back within the minute",
       momento(1, 1, 59, 59),
       {dormir, saltar(momento(1, 2, 0, 40)), saltar(momento(1, 2, 0, 10)), dormir},
       {momento(1, 2, 0), momento(2, 2, 0)}},
      {"set back to the day before",
       momento(1, 1, 59),
       {dormir, dormir, saltar(momento(1, 23, 0)), dormir, dormir},
       {momento(1, 2, 0), momento(2, 2, 0), momento(3, 2, 0)}},
      {"set forward into the time's minute",
       momento(1, 1, 0),
       {saltar(momento(1, 2, 0, 40)), dormir},
       {momento(1, 2, 0, 40), momento(2, 2, 0)}},
      // As a check once a second would: a minute the machine slept through is not made up for.
      {"a suspend over the time", momento(1, 1, 0), {saltar(momento(1, 3, 0)), dormir}, {momento(2, 2, 0)}},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    relogio->definir(caso.inicio);
    criar(novaConfiguracao({{hora(2, 0)}}));
    std::vector<TDataHora> passagens;
    auto olhar = [&](TDataHora quando) {
      if (!verificar(quando)) return;
      passagens.push_back(quando);
      concluirPasse();
    };
    olhar(caso.inicio);  // the service's check at its start
    for (const TPasso& passo : caso.passos) {
      if (passo.salto) {
        olhar(*passo.salto);
        continue;
      }
      const auto planejada = agendador->proximaVerificacao();
      ASSERT_TRUE(planejada);
      ASSERT_GT(*planejada, relogio->agora());
      olhar(*planejada);
    }
    EXPECT_EQ(passagens, caso.passagens);
    agendador.reset();
  }
}

// However the file is saved, the watcher hands the new configuration on within a second.
TEST_F(Agendador, AChangeOfTheFileIsSeenWithinASecondHoweverItIsSaved) {
  criar(novaConfiguracao({{hora(2, 0)}}));
  const std::string original = readFile(arquivo);
  const std::function<void()> gravacoes[] = {
      [&] { gravarConfiguracao(arquivo, novaConfiguracao({{hora(3, 0)}})); },  // the store: a rename
      [&] { writeFile(arquivo, original); },                                   // in place
      [&] {
        fs::remove(arquivo);
        writeFile(arquivo, original + "\n");
      },
  };
  for (size_t i = 0; i < std::size(gravacoes); ++i) {
    SCOPED_TRACE(i);
    const size_t alvo = configuracoes + 1;
    gravacoes[i]();
    EXPECT_TRUE(processarAte([&] { return configuracoes >= alvo; }, 1s));
    configuracoes = alvo;
  }
}

// The configuration's folder removed and made again: nothing while it is gone (a deleted file changes
// nothing), the new file read within a second of its coming back.
TEST(NotifyConfigChange, AFolderThatVanishesAndComesBackWithAFileIsRead) {
  TTempDir tmp;
  const fs::path pasta = tmp / "conf";
  const fs::path arquivo = pasta / "VeltoConfiguracao.xml";
  fs::create_directories(pasta);
  gravarConfiguracao(arquivo, novaConfiguracao({{hora(2, 0)}}));
  std::mutex mutex;
  std::condition_variable sinal;
  std::vector<IVeltoConfiguracaoPtr> lidas;
  auto log = std::make_shared<TRecordingLog>();
  TNotifyConfigChange observador(
      arquivo, TNotifyConfigChange::lerCarimbo(arquivo), 20ms, log,
      [&](IVeltoConfiguracaoPtr c) {
        std::lock_guard lock(mutex);
        lidas.push_back(std::move(c));
        sinal.notify_all();
      },
      [] { return false; });
  fs::remove_all(pasta);
  std::this_thread::sleep_for(200ms);
  fs::create_directories(pasta);
  gravarConfiguracao(arquivo, novaConfiguracao({{hora(3, 0)}}));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(sinal.wait_for(lock, 1s, [&] { return !lidas.empty(); }));
  ASSERT_EQ(lidas.size(), 1u);
  ASSERT_TRUE(lidas[0]);
  EXPECT_EQ(lidas[0]->getVeltoBackupToolConf()->getHorarios().at(0)->gethora(), hora(3, 0));
  EXPECT_TRUE(log->lines().empty());
}
