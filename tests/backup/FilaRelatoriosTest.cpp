// The service's queue of status reports against a real HTTP server on 127.0.0.1: a silent or failing
// endpoint never holds the reporter, reports reach the endpoint in the order they were made (a failing one
// holds those behind it), with the date and time of when they were made, what waits survives a restart in
// the log folder, and the bounds drop the oldest.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup/AddLogBackup.h"
#include "backup/FilaRelatorios.h"
#include "platform/TextoSistema.h"
#include "support/HttpTestServer.h"
#include "support/TestSupport.h"

using namespace velto;
using test::THttpTestServer;
using namespace std::chrono_literals;

namespace {

const std::string kPath = "/0123456789abcdef0123456789abcdef01234567/addLogBackup.php";
const std::string kCnpj = "12.345.678/0001-90";
const std::string kSenhaProxy = "senha-do-proxy-7731";

// Short waits between tries, so that a test sees several of them.
TAmbienteFilaRelatorios ambienteRapido() {
  TAmbienteFilaRelatorios a;
  a.esperaInicial = 10ms;
  a.esperaMaxima = 40ms;
  a.prazoEncerramento = 200ms;
  return a;
}

// A sender that never delivers and ends at once when cancelled; counts its tries.
struct TEnvioRecusado {
  std::shared_ptr<std::atomic<int>> tentativas = std::make_shared<std::atomic<int>>(0);
  auto funcao() const {
    return [n = tentativas](const TRelatorio&, const TDestinoRelatorios&, const std::atomic<bool>&) {
      ++*n;
      return TResultadoEnvio{};
    };
  }
};

// A reporter on the queue whose clock gives 10:00, 10:01, ... one minute per report (date and time both
// read at `add`).
TAddLogBackup reporterNaFila(const std::shared_ptr<TFilaRelatorios>& fila, const std::string& url) {
  TAmbienteAddLogBackup a;
  auto leituras = std::make_shared<int>(0);
  a.agoraLocal = [leituras] { return test::tmLocal(2026, 3, 14, 10, (*leituras)++ / 2, 0); };
  a.fila = fila;
  // The proxy is off, but its password is set: it must still never reach the file.
  return TAddLogBackup("", kCnpj, false, "127.0.0.1", "usuario", kSenhaProxy, 3128, url, std::move(a));
}

TRelatorio relatorio(const std::string& status, std::int64_t criadoEm) {
  return {"", kCnpj, "2026-03-14", "10:00", status, "Mensagem de " + status, criadoEm};
}

TDestinoRelatorios destino(const std::string& url) { return {url, false, "", "", "", 0}; }

std::vector<std::string> statusRecebidos(const THttpTestServer& server) {
  std::vector<std::string> status;
  for (const auto& r : server.requests()) status.push_back(r.parts.at(4).content);
  return status;
}

class FilaRelatoriosTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TAddLogBackup::inicializarHttp(); }
  test::TTempDir raiz;
  // Named with accents, as a service log folder may be ("C:\Serviço\Log").
  const std::filesystem::path pasta = [this] {
    const auto p = raiz.path() / platform::pathFromUtf8("Serviço ç");
    std::filesystem::create_directories(p);
    return p;
  }();
  std::shared_ptr<test::TRecordingLog> log = std::make_shared<test::TRecordingLog>();
};

}  // namespace

TEST_F(FilaRelatoriosTest, ASilentEndpointDoesNotHoldTheReporterAndAStopKeepsWhatWaits) {
  THttpTestServer server(THttpTestServer::TMode::NeverAnswer);
  auto fila = std::make_shared<TFilaRelatorios>(pasta, log, ambienteRapido());
  auto reporter = reporterNaFila(fila, server.url(kPath));
  // The eight reports of a full job, made while the endpoint holds the first one.
  const std::vector<std::string> status = {"BACKUP_START",    "BACKUP_SUCCESS",   "RESTORE_START",
                                           "RESTORE_SUCCESS", "SUBSTITUIR_START", "SUBSTITUIR_SUCCESS",
                                           "COMPACTAR_START", "COMPACTAR_SUCCESS"};
  for (const auto& s : status) reporter.add(s, "Mensagem");
  ASSERT_TRUE(server.waitForRequests(1));
  // Every add has returned and the server has still not answered the first request.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(fila->pendentes(), status.size());

  // The stop ends the exchange under way instead of waiting for the endpoint's time-out.
  fila->encerrar();
  const std::string guardado = test::readFile(fila->arquivo());
  for (const auto& s : status) EXPECT_NE(guardado.find("\t" + s + "\t"), std::string::npos) << s;
}

TEST_F(FilaRelatoriosTest, AnEndpointThatFailsForAWhileGetsEveryReportWithItsOwnDateAndTime) {
  enum class TFalha { Recusa, Erro500 };
  for (const TFalha falha : {TFalha::Recusa, TFalha::Erro500}) {
    SCOPED_TRACE(falha == TFalha::Recusa ? "connection refused" : "answers 500 for 20 s");
    test::TTempDir dir;
    auto registro = std::make_shared<test::TRecordingLog>();
    THttpTestServer server;
    // A refusing endpoint is a port where nothing listens, until the queue has tried a few times; a failing
    // one answers 500 to everything for its first 20 seconds.
    std::string portaFechada;
    {
      THttpTestServer s;
      portaFechada = "http://127.0.0.1:" + std::to_string(s.port()) + kPath;
    }
    const auto fimDaFalha = std::chrono::steady_clock::now() + 20s;
    // The reports the endpoint took, in the order it took them.
    auto aceitas = std::make_shared<std::vector<test::THttpRequest>>();
    auto mutexAceitas = std::make_shared<std::mutex>();
    server.setAnswerRule([=](const test::THttpRequest& r) {
      if (falha == TFalha::Erro500 && std::chrono::steady_clock::now() < fimDaFalha) return 500;
      std::lock_guard lock(*mutexAceitas);
      aceitas->push_back(r);
      return 200;
    });
    auto tentativas = std::make_shared<std::atomic<int>>(0);
    TAmbienteFilaRelatorios amb;
    amb.esperaInicial = 100ms;
    amb.esperaMaxima = 1s;
    amb.enviar = [=](const TRelatorio& r, const TDestinoRelatorios& d, const std::atomic<bool>& cancelar) {
      TDestinoRelatorios efetivo = d;
      if (falha == TFalha::Recusa && ++*tentativas <= 6) efetivo.url = portaFechada;
      return enviarRelatorio(r, efetivo, 2s, 4s, &cancelar);
    };
    auto fila = std::make_shared<TFilaRelatorios>(dir.path(), registro, amb);
    auto reporter = reporterNaFila(fila, server.url(kPath));
    const std::vector<std::string> status = {"BACKUP_START", "BACKUP_SUCCESS", "COMPACTAR_START", "COMPACTAR_SUCCESS"};
    for (const auto& s : status) reporter.add(s, "Mensagem " + s);
    ASSERT_TRUE(test::aguardarAte([&] { return fila->pendentes() == 0; }, 120s));

    // Taken in the order they were made, each once, with the date and time of when it was made.
    std::map<std::string, std::vector<test::THttpRequest>> porStatus;
    std::vector<std::string> ordem;
    {
      std::lock_guard lock(*mutexAceitas);
      for (const auto& r : *aceitas) {
        porStatus[r.parts.at(4).content].push_back(r);
        ordem.push_back(r.parts.at(4).content);
      }
    }
    EXPECT_EQ(ordem, status);
    EXPECT_EQ(porStatus.size(), status.size());
    for (size_t i = 0; i < status.size(); ++i) {
      SCOPED_TRACE(status[i]);
      ASSERT_EQ(porStatus[status[i]].size(), 1u);
      const auto& r = porStatus[status[i]].front();
      EXPECT_EQ(r.parts.at(2).content, "2026-03-14");
      EXPECT_EQ(r.parts.at(3).content, "10:0" + std::to_string(i));
      EXPECT_EQ(r.parts.at(5).content, "Mensagem " + status[i]);
    }
    // A failing endpoint is no refusal of the reports: nothing was given up on.
    for (const auto& l : registro->lines()) EXPECT_EQ(l.find("recusado"), std::string::npos) << l;
    fila->encerrar();
    EXPECT_FALSE(std::filesystem::exists(fila->arquivo()));
  }
}

TEST_F(FilaRelatoriosTest, AReportTheEndpointRefusesIsGivenUpAndOneThatKeepsFailingHoldsTheOthers) {
  struct TCaso {
    const char* caso;
    int resposta;    // the endpoint's answer to BACKUP_SUCCESS; 200 to the rest
    bool desistida;  // the report is given up at once, with a line in the service log
  };
  const TCaso casos[] = {
      {"refused with 400", 400, true}, {"refused with 404", 404, true}, {"fails with 500", 500, false}};
  const std::vector<std::string> status = {"BACKUP_START", "BACKUP_SUCCESS", "RESTORE_START", "RESTORE_SUCCESS"};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    test::TTempDir dir;
    auto registro = std::make_shared<test::TRecordingLog>();
    THttpTestServer server;
    server.setAnswerRule([&c](const test::THttpRequest& r) {
      return r.parts.size() > 4 && r.parts[4].content == "BACKUP_SUCCESS" ? c.resposta : 200;
    });
    auto fila = std::make_shared<TFilaRelatorios>(dir.path(), registro, ambienteRapido());
    auto reporter = reporterNaFila(fila, server.url(kPath));
    for (const auto& s : status) reporter.add(s, "Mensagem " + s);
    const std::string linha =
        "(Erro): Relatório recusado pelo servidor (HTTP " + std::to_string(c.resposta) + "): BACKUP_SUCCESS";
    if (c.desistida) {
      // Posted once, given up, and the next one goes: each once, in order.
      ASSERT_TRUE(test::aguardarAte([&] { return fila->pendentes() == 0; }, 60s));
      EXPECT_EQ(statusRecebidos(server), status);
      EXPECT_EQ(registro->consumirCada(linha), 1u);
      // Not kept for a next start either.
      fila->encerrar();
      EXPECT_FALSE(std::filesystem::exists(fila->arquivo()));
      continue;
    }
    // Tried again and again, and nothing behind it goes meanwhile.
    const auto tentativas = [&] {
      const auto recebidos = statusRecebidos(server);
      return std::count(recebidos.begin(), recebidos.end(), "BACKUP_SUCCESS");
    };
    ASSERT_TRUE(test::aguardarAte([&] { return tentativas() >= 4; }, 60s));
    fila->encerrar();
    auto recebidos = statusRecebidos(server);
    ASSERT_FALSE(recebidos.empty());
    EXPECT_EQ(recebidos.front(), "BACKUP_START");
    EXPECT_EQ(std::count(recebidos.begin(), recebidos.end(), "BACKUP_SUCCESS"),
              static_cast<std::ptrdiff_t>(recebidos.size() - 1));
    EXPECT_EQ(fila->pendentes(), 3u);
    EXPECT_EQ(registro->consumirCada(linha), 0u);
    // Kept for the next start, in their order.
    const std::string guardado = test::readFile(fila->arquivo());
    const size_t sucesso = guardado.find("\tBACKUP_SUCCESS\t");
    const size_t inicio = guardado.find("\tRESTORE_START\t");
    const size_t fim = guardado.find("\tRESTORE_SUCCESS\t");
    EXPECT_EQ(guardado.find("\tBACKUP_START\t"), std::string::npos);
    ASSERT_NE(sucesso, std::string::npos);
    ASSERT_NE(inicio, std::string::npos);
    ASSERT_NE(fim, std::string::npos);
    EXPECT_LT(sucesso, inicio);
    EXPECT_LT(inicio, fim);
  }
}

// The measured case: the endpoint answered 500 to the first report and 200 to the rest. What goes on the
// wire is the first report, the same report again, and then the others in the order the job made them.
TEST_F(FilaRelatoriosTest, AfterAFirst500TheReportsStillReachTheEndpointInTheOrderTheJobMadeThem) {
  THttpTestServer server;
  auto primeira = std::make_shared<std::atomic<bool>>(true);
  server.setAnswerRule([primeira](const test::THttpRequest&) { return primeira->exchange(false) ? 500 : 200; });
  TAmbienteFilaRelatorios amb = ambienteRapido();
  // Long enough that every report below is queued before the first is tried again.
  amb.esperaInicial = 300ms;
  auto fila = std::make_shared<TFilaRelatorios>(pasta, log, amb);
  auto reporter = reporterNaFila(fila, server.url(kPath));
  const std::vector<std::string> status = {"BACKUP_START",    "BACKUP_SUCCESS",  "RESTORE_START",
                                           "RESTORE_SUCCESS", "COMPACTAR_START", "COMPACTAR_SUCCESS"};
  for (const auto& s : status) reporter.add(s, "Mensagem " + s);
  ASSERT_TRUE(test::aguardarAte([&] { return fila->pendentes() == 0; }, 60s));

  std::vector<std::string> esperado = {"BACKUP_START"};
  esperado.insert(esperado.end(), status.begin(), status.end());
  EXPECT_EQ(statusRecebidos(server), esperado);
  const auto requisicoes = server.requests();
  ASSERT_EQ(requisicoes.size(), esperado.size());
  for (size_t i = 0; i < status.size(); ++i) {
    SCOPED_TRACE(status[i]);
    EXPECT_EQ(requisicoes[i + 1].parts.at(3).content, "10:0" + std::to_string(i));
    EXPECT_EQ(requisicoes[i + 1].parts.at(5).content, "Mensagem " + status[i]);
  }
  fila->encerrar();
  EXPECT_FALSE(std::filesystem::exists(fila->arquivo()));
}

// An endpoint that answers after 35 s, past the 30 s a job's own report waits, and one that answers only
// after the queue gave up. Both scaled down by the same factor against the queue's own default limit, so a
// real delayed answer of the server is measured against the real proportions.
TEST_F(FilaRelatoriosTest, ASlowAnswerWithinTheLimitIsTakenOnceAndOneBeyondItIsSentAgainBeforeTheRest) {
  constexpr int kEscala = 10;
  const auto limitePadrao = TAmbienteFilaRelatorios{}.tempoLimiteTotal;
  struct TCaso {
    const char* caso;
    std::chrono::milliseconds limite;  // the queue's limit for a whole try
    std::chrono::milliseconds atraso;  // when the endpoint answers the first request
    bool repetido;                     // the first report is posted again: its answer came too late
  };
  const TCaso casos[] = {
      {"answer after 35 s", limitePadrao / kEscala, 35'000ms / kEscala, false},
      {"answer only after the limit", 1s, 3s, true},
  };
  const std::vector<std::string> status = {"BACKUP_START", "BACKUP_SUCCESS", "RESTORE_START"};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    test::TTempDir dir;
    THttpTestServer server;
    auto primeira = std::make_shared<std::atomic<bool>>(true);
    server.setAnswerDelay(
        [primeira, atraso = c.atraso](const test::THttpRequest&) { return primeira->exchange(false) ? atraso : 0ms; });
    TAmbienteFilaRelatorios amb = ambienteRapido();
    amb.tempoLimiteTotal = c.limite;
    auto fila = std::make_shared<TFilaRelatorios>(dir.path(), log, amb);
    auto reporter = reporterNaFila(fila, server.url(kPath));
    for (const auto& s : status) reporter.add(s, "Mensagem");
    ASSERT_TRUE(test::aguardarAte([&] { return fila->pendentes() == 0; }, 120s));
    const auto recebidos = statusRecebidos(server);
    if (!c.repetido) {
      EXPECT_EQ(recebidos, status);
    } else {
      // The endpoint kept the first copy; the second comes before anything made after it.
      ASSERT_GE(recebidos.size(), 4u);
      EXPECT_EQ(recebidos[1], "BACKUP_START");
      auto semRepeticao = recebidos;
      semRepeticao.erase(std::unique(semRepeticao.begin(), semRepeticao.end()), semRepeticao.end());
      EXPECT_EQ(semRepeticao, status);
    }
    fila->encerrar();
    EXPECT_FALSE(std::filesystem::exists(fila->arquivo()));
  }
}

// The endpoint is down (nothing listens at its port) for a whole pass; it comes back at the same address
// while the service still runs, or only after a restart. Every report arrives, once, in the job's order.
TEST_F(FilaRelatoriosTest, AnEndpointDownForAWholePassGetsEveryReportInOrderWhenItIsBack) {
  const std::vector<std::string> passagem = {"BACKUP_START",    "BACKUP_SUCCESS",   "RESTORE_START",
                                             "RESTORE_SUCCESS", "SUBSTITUIR_START", "SUBSTITUIR_SUCCESS",
                                             "COMPACTAR_START", "COMPACTAR_SUCCESS"};
  for (const bool reinicio : {false, true}) {
    SCOPED_TRACE(reinicio ? "back after a restart" : "back while the service runs");
    test::TTempDir dir;
    auto registro = std::make_shared<test::TRecordingLog>();
    const int porta = test::portaFechada();
    const std::string url = "http://127.0.0.1:" + std::to_string(porta) + kPath;
    TAmbienteFilaRelatorios amb = ambienteRapido();
    amb.esperaInicial = 100ms;
    amb.esperaMaxima = 400ms;
    auto fila = std::make_shared<TFilaRelatorios>(dir.path(), registro, amb);
    auto reporter = reporterNaFila(fila, url);
    for (const auto& s : passagem) reporter.add(s, "Mensagem " + s);
    // The end of the pass: a delivery failed and everything still waits.
    EXPECT_EQ(fila->aguardarEntrega(60s), passagem.size());

    std::optional<THttpTestServer> server;
    if (reinicio) {
      fila->encerrar();
      fila.reset();
      server.emplace(THttpTestServer::TMode::Answer200, porta);
      fila = std::make_shared<TFilaRelatorios>(dir.path(), registro, amb);
      EXPECT_EQ(fila->pendentes(), passagem.size());
      fila->definirDestino(destino(url));
    } else {
      server.emplace(THttpTestServer::TMode::Answer200, porta);
    }
    // The next pass's first report comes after all of them.
    reporterNaFila(fila, url).add("BACKUP_START", "Mensagem da próxima passagem");
    ASSERT_TRUE(test::aguardarAte([&] { return fila->pendentes() == 0; }, 60s));

    std::vector<std::string> esperado = passagem;
    esperado.push_back("BACKUP_START");
    EXPECT_EQ(statusRecebidos(*server), esperado);
    const auto requisicoes = server->requests();
    ASSERT_EQ(requisicoes.size(), esperado.size());
    for (size_t i = 0; i < passagem.size(); ++i)
      EXPECT_EQ(requisicoes[i].parts.at(5).content, "Mensagem " + passagem[i]);
    EXPECT_EQ(requisicoes.back().parts.at(5).content, "Mensagem da próxima passagem");
    fila->encerrar();
    EXPECT_FALSE(std::filesystem::exists(fila->arquivo()));
  }
}

TEST_F(FilaRelatoriosTest, WhatWaitsSurvivesARestartAndGoesFirstWithoutTheProxyPassword) {
  {
    TAmbienteFilaRelatorios amb = ambienteRapido();
    amb.enviar = TEnvioRecusado{}.funcao();
    auto fila = std::make_shared<TFilaRelatorios>(pasta, log, amb);
    auto reporter = reporterNaFila(fila, "http://127.0.0.1:9/addLogBackup.php");
    reporter.add("BACKUP_START", "Linha com\ttab, \\ e\nquebra");
    reporter.add("BACKUP_FAIL", "Falha na substitui\xC3\xA7\xC3\xA3o");
    fila->encerrar();
    const auto arquivo = fila->arquivo();
    EXPECT_EQ(arquivo, pasta / "RelatoriosPendentes.dat");
    EXPECT_EQ(test::readFile(arquivo).find(kSenhaProxy), std::string::npos);
  }

  THttpTestServer server;
  TFilaRelatorios segunda(pasta, log, ambienteRapido());
  EXPECT_EQ(segunda.pendentes(), 2u);
  const auto agora = std::chrono::system_clock::now().time_since_epoch();
  segunda.adicionar(relatorio("BACKUP_SUCCESS", std::chrono::duration_cast<std::chrono::seconds>(agora).count()),
                    destino(server.url(kPath)));
  ASSERT_TRUE(server.waitForRequests(3));
  EXPECT_EQ(statusRecebidos(server), (std::vector<std::string>{"BACKUP_START", "BACKUP_FAIL", "BACKUP_SUCCESS"}));
  const auto requisicoes = server.requests();
  EXPECT_EQ(requisicoes[0].parts.at(5).content, "Linha com\ttab, \\ e\nquebra");
  EXPECT_EQ(requisicoes[1].parts.at(5).content, "Falha na substitui\xC3\xA7\xC3\xA3o");
  EXPECT_EQ(test::decodeQuotedPrintable(requisicoes[1].parts.at(3).content), "10:01");
  ASSERT_TRUE(test::aguardarAte([&] { return !std::filesystem::exists(segunda.arquivo()); }, 60s));
}

TEST_F(FilaRelatoriosTest, BoundsDropTheOldestAndSayHowMany) {
  using namespace std::chrono;
  const auto inicio = sys_seconds{seconds{1'800'000'000}};
  const std::int64_t t0 = inicio.time_since_epoch().count();
  struct TCaso {
    const char* caso;
    std::vector<std::int64_t> criados;  // when each report was made, in order of arrival
    seconds avanco;                     // the clock moves this far before the last report comes
    std::vector<std::string> ficam;
  };
  const TCaso casos[] = {
      {"more than the count", {t0, t0, t0, t0, t0}, 0s, {"R3", "R4", "R5"}},
      {"older than the age", {t0, t0 + 3600, t0 + 7200}, hours{24 * 2} + 1s, {"R2", "R3"}},
      {"made long ago", {t0 - 3 * 86400, t0}, 0s, {"R2"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    test::TTempDir dir;
    auto relogio = std::make_shared<std::atomic<std::int64_t>>(t0);
    TAmbienteFilaRelatorios amb = ambienteRapido();
    amb.enviar = TEnvioRecusado{}.funcao();
    amb.relogio = [relogio] { return system_clock::time_point{seconds{relogio->load()}}; };
    amb.limiteQuantidade = 3;
    amb.idadeMaxima = hours{24 * 2};
    auto registro = std::make_shared<test::TRecordingLog>();
    {
      TFilaRelatorios fila(dir.path(), registro, amb);
      for (size_t i = 0; i < c.criados.size(); ++i) {
        if (i + 1 == c.criados.size()) *relogio += c.avanco.count();
        fila.adicionar(relatorio("R" + std::to_string(i + 1), c.criados[i]), destino("http://127.0.0.1:9/"));
      }
      EXPECT_EQ(fila.pendentes(), c.ficam.size());
    }
    const std::string descarte = "(Erro): Relatórios de status descartados sem envio: ";
    size_t descartados = 0;
    for (const auto& l : registro->lines())
      if (l.rfind(descarte, 0) == 0) descartados += std::stoul(l.substr(descarte.size())) * registro->consumirCada(l);
    EXPECT_EQ(descartados, c.criados.size() - c.ficam.size());

    // The next start reads back exactly what was kept, and drops on reading what has aged since.
    {
      TFilaRelatorios reaberta(dir.path(), nullptr, amb);
      EXPECT_EQ(reaberta.pendentes(), c.ficam.size());
    }
    *relogio += seconds{hours{24 * 3}}.count();
    TFilaRelatorios envelhecida(dir.path(), nullptr, amb);
    EXPECT_EQ(envelhecida.pendentes(), 0u);
  }
}

TEST_F(FilaRelatoriosTest, ALargeFileIsStreamedKeepingItsNewestReportsAndSkippingOverlongLines) {
  const auto agora =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string conteudo = "VeltoBackupTool relatorios pendentes 1\n";
  for (int i = 1; i <= 1500; ++i) {
    conteudo += std::to_string(agora) + "\t\t" + kCnpj + "\t2026-03-14\t10:00\tR" + std::to_string(i) + "\tm\n";
    // A line longer than any report, and one with no end: each is skipped, nothing else with it.
    if (i == 1200)
      conteudo += std::to_string(agora) + "\t\t" + kCnpj + "\t2026-03-14\t10:00\tLONGA\t" +
                  std::string(TFilaRelatorios::kTamanhoMaximoLinha, 'x') + "\n";
  }
  conteudo += std::string(TFilaRelatorios::kTamanhoMaximoLinha + 10, 'y');
  test::writeFile(pasta / TFilaRelatorios::kNomeArquivo, conteudo);

  TFilaRelatorios fila(pasta, log, ambienteRapido());
  EXPECT_EQ(fila.pendentes(), 1000u);
  EXPECT_EQ(log->consumirTodas(), std::vector<std::string>{"(Erro): Relatórios de status descartados sem envio: 502 "
                                                           "(guardam-se no máximo 1000 relatórios de até 7 dias)"});
  // Without a destination nothing is sent; the stop writes back what was kept, in order.
  fila.encerrar();
  const std::string guardado = test::readFile(fila.arquivo());
  EXPECT_EQ(std::count(guardado.begin(), guardado.end(), '\n'), 1001);
  EXPECT_EQ(guardado.find("\tR500\t"), std::string::npos);
  const size_t primeiro = guardado.find("\tR501\t");
  EXPECT_NE(primeiro, std::string::npos);
  EXPECT_LT(primeiro, guardado.find("\tR1500\t"));
  EXPECT_EQ(guardado.find("LONGA"), std::string::npos);
}

// What a service killed at any moment would send again at its next start: the report on its way, never
// one the endpoint already took.
TEST_F(FilaRelatoriosTest, AReportTakenLeavesTheFileBeforeTheNextIsSent) {
  THttpTestServer server;
  const auto arquivo = pasta / TFilaRelatorios::kNomeArquivo;
  auto guardados = std::make_shared<std::vector<std::string>>();
  auto mutexGuardados = std::make_shared<std::mutex>();
  server.setAnswerRule([=](const test::THttpRequest&) {
    std::string conteudo;
    try {
      conteudo = test::readFile(arquivo);
    } catch (const std::exception&) {
      // No file: nothing would be sent again.
    }
    std::lock_guard lock(*mutexGuardados);
    guardados->push_back(conteudo);
    return 200;
  });
  auto fila = std::make_shared<TFilaRelatorios>(pasta, log, ambienteRapido());
  auto reporter = reporterNaFila(fila, server.url(kPath));
  const std::vector<std::string> status = {"BACKUP_START", "BACKUP_SUCCESS", "COMPACTAR_START", "COMPACTAR_SUCCESS"};
  for (const auto& s : status) reporter.add(s, "Mensagem");
  ASSERT_TRUE(test::aguardarAte([&] { return fila->pendentes() == 0; }, 60s));
  EXPECT_EQ(statusRecebidos(server), status);
  std::lock_guard lock(*mutexGuardados);
  ASSERT_EQ(guardados->size(), status.size());
  for (size_t i = 0; i < status.size(); ++i) {
    SCOPED_TRACE("while " + status[i] + " was on its way");
    EXPECT_NE((*guardados)[i].find("\t" + status[i] + "\t"), std::string::npos) << (*guardados)[i];
    for (size_t j = 0; j < i; ++j) EXPECT_EQ((*guardados)[i].find("\t" + status[j] + "\t"), std::string::npos);
  }
  fila->encerrar();
  EXPECT_FALSE(std::filesystem::exists(fila->arquivo()));
}

// A report is in the file before its first try, which may last the whole time-out: a service killed
// meanwhile still has it at its next start.
TEST_F(FilaRelatoriosTest, AReportIsKeptInTheFileBeforeItIsFirstSent) {
  THttpTestServer server(THttpTestServer::TMode::NeverAnswer);
  auto fila = std::make_shared<TFilaRelatorios>(pasta, log, ambienteRapido());
  auto reporter = reporterNaFila(fila, server.url(kPath));
  reporter.add("BACKUP_START", "Mensagem");
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_NE(test::readFile(fila->arquivo()).find("\tBACKUP_START\t"), std::string::npos);
  fila->encerrar();
}
