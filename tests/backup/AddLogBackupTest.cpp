/*
 * Tests the status reporter TAddLogBackup against a local recording HTTP server and a tinyproxy
 * instance. The tests cover the shape of its single multipart POST, the date and time read from an
 * injected clock, quoted-printable encoding, failures that end inside add, proxy use and
 * credentials, and that the null reporter sends nothing. The suite sets up the HTTP library once,
 * before any test runs, and the last test checks the recording server itself on a chunked body.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backup/AddLogBackup.h"
#include "support/HttpTestServer.h"
#include "support/TestSupport.h"
#include "support/TinyproxyFixture.h"

using namespace velto;
using test::THttpRequest;
using test::THttpTestServer;
using test::TTinyproxy;
using namespace std::chrono_literals;

namespace {

// The User-Agent every report must carry, compared as an exact string.
const std::string kUserAgent =
    "Mozilla/5.0 (iPad; U; CPU OS 3_2_1 like Mac OS X; en-us) AppleWebKit/531.21.10 (KHTML, like Gecko) "
    "Mobile/7B405";
// The endpoint path used with every server URL; the tests compare the request target against it.
const std::string kPath = "/0123456789abcdef0123456789abcdef01234567/addLogBackup.php";
const std::string kCnpj = "12.345.678/0001-90";
// The substitution failure message of a job, with its "ç" and "ã" as UTF-8.
const std::string kMensagemAcentuada = "Falha na substitui\xC3\xA7\xC3\xA3o do banco: localhost:/x.fdb";

// Local wall time with zero seconds, the form the scripted clocks hand out.
std::tm horaLocal(int ano, int mes, int dia, int hora, int minuto) {
  return test::tmLocal(ano, mes, dia, hora, minuto, 0);
}

// A clock that gives the listed times one after the other and counts the reads.
struct TRelogioRoteiro {
  std::vector<std::tm> horas;
  // The counter is shared, so the count survives the copy into the lambda and the test can read it
  // after add returns.
  std::shared_ptr<size_t> leituras = std::make_shared<size_t>(0);
  std::function<std::tm()> funcao() const {
    // Reads past the end keep returning the last time, so a one-entry script answers both the date
    // read and the time read with the same value.
    return [h = horas, n = leituras] { return h[std::min((*n)++, h.size() - 1)]; };
  }
};

// The reporter's own time-outs (10 s to connect, 30 s in all) bound every exchange and leave room for a
// loaded machine, where the test programs run at the lowest priority; an answering endpoint ends the
// exchange long before.
TAmbienteAddLogBackup ambiente(std::function<std::tm()> relogio = {}) {
  TAmbienteAddLogBackup a;
  a.agoraLocal = std::move(relogio);
  return a;
}

// Short enough that a silent endpoint does not hold the tests for long.
TAmbienteAddLogBackup ambienteCurto() {
  TAmbienteAddLogBackup a = ambiente();
  // 2 s to connect and 4 s in all, well under the 20 s the failure test allows.
  a.tempoLimiteConexao = 2s;
  a.tempoLimiteTotal = 4s;
  return a;
}

TAddLogBackup direto(const std::string& url, const std::string& codEmpresa = "", const std::string& cnpj = kCnpj,
                     TAmbienteAddLogBackup amb = ambiente()) {
  // Proxy off, with empty host, user and password and port 0, so the report goes straight to url.
  // This matches the argument order viaProxy uses.
  return TAddLogBackup(codEmpresa, cnpj, false, "", "", "", 0, url, std::move(amb));
}

TAddLogBackup viaProxy(int proxyPort, const std::string& user, const std::string& password, const std::string& url) {
  return TAddLogBackup("", kCnpj, true, "127.0.0.1", user, password, proxyPort, url, ambiente());
}

// Sets environment variables for one test and puts back the old values at the end.
class TAmbienteTemporario {
 public:
  void definir(const std::string& nome, const std::string& valor) {
    // Only the first definition of a name records its old value, so setting a name twice still
    // restores the value from before the test.
    if (!FAntigos.count(nome)) {
      const char* v = std::getenv(nome.c_str());
      // An unset variable is kept as nullopt, which stays distinct from an empty value.
      FAntigos[nome] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    test::setEnvironmentVariable(nome, valor);
  }
  ~TAmbienteTemporario() {
    // Restores in the destructor, so the values come back even when a failed ASSERT ends the test
    // early.
    for (const auto& [nome, valor] : FAntigos) test::setEnvironmentVariable(nome, valor);
  }

 private:
  std::map<std::string, std::optional<std::string>> FAntigos;
};

struct TParteEsperada {
  const char* nome;
  std::string valor;
  const char* tipo;
  const char* codificacao;
};

void verificarPartes(const THttpRequest& req, const std::vector<TParteEsperada>& esperadas) {
  // ASSERT leaves this helper on a count mismatch, so the indexed reads below stay in range.
  ASSERT_EQ(req.parts.size(), esperadas.size());
  for (size_t i = 0; i < esperadas.size(); ++i) {
    SCOPED_TRACE("part " + std::to_string(i + 1) + " " + esperadas[i].nome);
    const auto& p = req.parts[i];
    EXPECT_EQ(p.name, esperadas[i].nome);
    EXPECT_EQ(p.header("Content-Disposition"), std::string("form-data; name=\"") + esperadas[i].nome + "\"");
    EXPECT_EQ(p.header("Content-Type"), esperadas[i].tipo);
    EXPECT_EQ(p.header("Content-Transfer-Encoding"), esperadas[i].codificacao);
    // Requires exactly one transfer-encoding header per part, not just a matching first one.
    EXPECT_EQ(test::headerCount(p.headers, "Content-Transfer-Encoding"), 1u);
    EXPECT_EQ(p.content, esperadas[i].valor);
  }
}

class AddLogBackupTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, before any report is sent.
  static void SetUpTestSuite() { TAddLogBackup::inicializarHttp(); }
};

}  // namespace

TEST_F(AddLogBackupTest, PostsOneMultipartFormWithTheFixedHeadersAndSixPartsInOrder) {
  THttpTestServer server;
  TRelogioRoteiro relogio{{horaLocal(2024, 3, 7, 9, 5)}};
  // The temporary reporter sends during add; the test then polls the server for the request.
  direto(server.url(kPath), "", kCnpj, ambiente(relogio.funcao())).add("SUBSTITUIR_FAIL", kMensagemAcentuada);

  ASSERT_TRUE(server.waitForRequests(1));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& req = reqs[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, kPath);
  EXPECT_EQ(req.header("User-Agent"), kUserAgent);
  EXPECT_EQ(req.header("Content-Encoding"), "utf-8");
  EXPECT_EQ(req.header("Authorization"), "Basic Og==");  // base64 of ":"
  EXPECT_FALSE(req.hasHeader("Proxy-Authorization"));
  EXPECT_FALSE(req.hasHeader("Via"));
  // Only the prefix is fixed, because the boundary itself varies from request to request.
  EXPECT_EQ(req.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u) << req.header("Content-Type");
  // A plain body with its length, as the endpoint has always been sent, never a compressed or chunked one.
  EXPECT_FALSE(req.chunked);
  EXPECT_EQ(req.header("Content-Length"), std::to_string(req.body.size()));

  verificarPartes(req, {
                           {"codigoLicenca", "", "text/plain", "quoted-printable"},
                           {"cnpjCliente", kCnpj, "text/plain", "quoted-printable"},
                           {"data", "2024-03-07", "text/plain", "quoted-printable"},
                           {"hora", "09:05", "text/plain", "quoted-printable"},
                           {"status", "SUBSTITUIR_FAIL", "text/plain", "quoted-printable"},
                           {"mensagem", kMensagemAcentuada, "text/plain; charset=UTF-8", "8bit"},
                       });
  // ASSERT inside verificarPartes only leaves that helper, so the count is asserted again to guard
  // the index below.
  ASSERT_EQ(req.parts.size(), 6u);
  const std::string& m = req.parts[5].content;
  EXPECT_NE(m.find("substitui\xC3\xA7\xC3\xA3o"), std::string::npos);  // ç and ã, two bytes each
  // Two reads of the one-entry clock: one for the date and one for the time.
  EXPECT_EQ(*relogio.leituras, 2u);
}

TEST_F(AddLogBackupTest, EmptyMessageAndEmptyCompanyCodeStillSendSixParts) {
  THttpTestServer server;
  TRelogioRoteiro relogio{{horaLocal(2024, 3, 7, 21, 5)}};
  // Empty company code, CNPJ and message: each part is still sent, with empty content.
  direto(server.url(kPath), "", "", ambiente(relogio.funcao())).add("BACKUP_START", "");

  ASSERT_TRUE(server.waitForRequests(1));
  verificarPartes(server.requests()[0], {
                                            {"codigoLicenca", "", "text/plain", "quoted-printable"},
                                            {"cnpjCliente", "", "text/plain", "quoted-printable"},
                                            {"data", "2024-03-07", "text/plain", "quoted-printable"},
                                            {"hora", "21:05", "text/plain", "quoted-printable"},
                                            {"status", "BACKUP_START", "text/plain", "quoted-printable"},
                                            {"mensagem", "", "text/plain; charset=UTF-8", "8bit"},
                                        });
}

TEST_F(AddLogBackupTest, DateAndTimeComeFromTwoReadsOfTheLocalClockDateFirst) {
  struct TCaso {
    const char* caso;
    std::vector<std::tm> leituras;
    const char* data;
    const char* hora;
  };
  // The hora part has hours and minutes only, such as 09:05 rather than 09:05:00.
  const std::vector<TCaso> casos = {
      {"morning keeps the leading zero", {horaLocal(2024, 1, 2, 9, 5)}, "2024-01-02", "09:05"},
      {"evening on the 24-hour clock", {horaLocal(2024, 11, 30, 21, 5)}, "2024-11-30", "21:05"},
      {"midnight", {horaLocal(2025, 2, 28, 0, 0)}, "2025-02-28", "00:00"},
      {"last minute of the day", {horaLocal(2025, 12, 31, 23, 59)}, "2025-12-31", "23:59"},
      // The date is read before the time: a report across midnight pairs the earlier day with 00:00.
      {"across midnight", {horaLocal(2023, 12, 31, 23, 59), horaLocal(2024, 1, 1, 0, 0)}, "2023-12-31", "00:00"},
  };
  THttpTestServer server;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    // All cases share one server, so each case waits for one more request than before and reads
    // the last one.
    size_t antes = server.requests().size();
    TRelogioRoteiro relogio{c.leituras};
    direto(server.url(kPath), "", kCnpj, ambiente(relogio.funcao())).add("BACKUP_START", "m");
    ASSERT_TRUE(server.waitForRequests(antes + 1));
    const auto req = server.requests().back();
    ASSERT_EQ(req.parts.size(), 6u);
    // parts[2] and parts[3] are data and hora, in the order the first test fixes.
    EXPECT_EQ(req.parts[2].content, c.data);
    EXPECT_EQ(req.parts[3].content, c.hora);
    EXPECT_EQ(*relogio.leituras, 2u);
  }
}

TEST_F(AddLogBackupTest, QuotedPrintablePartsDecodeToTheValuesGiven) {
  // Plain values go as they are; "=", a blank at the end, control bytes and accents are encoded, and a long
  // value is folded into lines of at most 76 characters.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"12345678000190", "BACKUP_SUCCESS"},
      {"a=b", "status with blank at end "},
      {"12.345.678/0001-90\tx", std::string(200, 'S')},
      {"tab\tand\r\nline", "COMPACTA\xC3\x87\xC3\x83O=" + std::string(80, '=')},
  };
  // One server serves all cases. Each cnpj goes as cnpjCliente and each status as the status part,
  // with message m.
  THttpTestServer server;
  for (const auto& [cnpj, status] : casos) {
    SCOPED_TRACE(status);
    size_t antes = server.requests().size();
    direto(server.url(kPath), "", cnpj).add(status, "m");
    ASSERT_TRUE(server.waitForRequests(antes + 1));
    const auto req = server.requests().back();
    ASSERT_EQ(req.parts.size(), 6u);
    // Decoding must give back the exact value, including accents as UTF-8 bytes.
    EXPECT_EQ(test::decodeQuotedPrintable(req.parts[1].content), cnpj);
    EXPECT_EQ(test::decodeQuotedPrintable(req.parts[4].content), status);
    // Checks every encoded line of the two parts: at most 76 characters, no trailing blank, and
    // only printable ASCII, space or tab.
    for (const auto* p : {&req.parts[1], &req.parts[4]}) {
      size_t inicio = 0;
      for (;;) {
        // Lines are split on CRLF. The last line has no CRLF after it, and reaching it ends the
        // loop.
        size_t fim = p->content.find("\r\n", inicio);
        std::string linha = p->content.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
        EXPECT_LE(linha.size(), 76u) << linha;
        EXPECT_TRUE(linha.empty() || (linha.back() != ' ' && linha.back() != '\t')) << linha;
        // A soft break's '=' and the hex digits of encoded bytes fall within 33 to 126, so encoded
        // output passes this check while a raw accent byte would not.
        for (char ch : linha) EXPECT_TRUE((ch >= 33 && ch <= 126) || ch == ' ' || ch == '\t') << linha;
        if (fim == std::string::npos) break;
        inicio = fim + 2;
      }
    }
  }
}

TEST_F(AddLogBackupTest, EveryFailureOfTheExchangeEndsInsideAdd) {
  // Three ways the exchange can fail: nothing listening, an error answer, and a connection that
  // never gets an answer.
  enum class TAlvo { SemServidor, Erro500, Silencioso };
  struct TCaso {
    const char* caso;
    TAlvo alvo;
  };
  for (const auto& c : {TCaso{"no server at all", TAlvo::SemServidor}, TCaso{"server answers 500", TAlvo::Erro500},
                        TCaso{"server accepts and never answers", TAlvo::Silencioso}}) {
    SCOPED_TRACE(c.caso);
    std::optional<THttpTestServer> server;
    std::string url;
    if (c.alvo == TAlvo::SemServidor) {
      // A closed port stands for no server at all, so the connection itself fails.
      url = "http://127.0.0.1:" + std::to_string(test::portaFechada()) + kPath;
    } else {
      // The silent server accepts the connection and then holds it; only the reporter's time-outs
      // end the exchange.
      server.emplace(c.alvo == TAlvo::Erro500 ? THttpTestServer::TMode::Answer500
                                              : THttpTestServer::TMode::NeverAnswer);
      url = server->url(kPath);
    }
    auto inicio = std::chrono::steady_clock::now();
    // add must absorb every failure; a throw here fails the case.
    EXPECT_NO_THROW(direto(url, "", kCnpj, ambienteCurto()).add("BACKUP_FAIL", kMensagemAcentuada));
    auto duracao = std::chrono::steady_clock::now() - inicio;
    // Bounded by the reporter's own time-outs (4 s here), not by the server.
    EXPECT_LT(duracao, 20s);
    if (server) {
      // The report did reach the server in full; only the answer failed.
      ASSERT_TRUE(server->waitForRequests(1));
      EXPECT_EQ(server->requests()[0].parts.size(), 6u);
    }
  }
}

TEST_F(AddLogBackupTest, EachReportIsTriedOnItsOwnAfterAFailedOne) {
  // The first report meets a 500, and the mode is switched to 200 before the second report.
  THttpTestServer server(THttpTestServer::TMode::Answer500);
  auto reporter = direto(server.url(kPath));
  reporter.add("BACKUP_START", "1");
  server.setMode(THttpTestServer::TMode::Answer200);
  reporter.add("BACKUP_SUCCESS", "2");
  ASSERT_TRUE(server.waitForRequests(2));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(server.connections(), 2u);  // no retry, one connection per report
  EXPECT_EQ(reqs[0].parts.at(4).content, "BACKUP_START");
  EXPECT_EQ(reqs[1].parts.at(4).content, "BACKUP_SUCCESS");
}

TEST_F(AddLogBackupTest, ThroughTinyproxyWithBasicAuthentication) {
  THttpTestServer server;
  TTinyproxy proxy("velto", "s3cr3t");

  // Wrong credentials: the proxy refuses, nothing reaches the server, add returns.
  EXPECT_NO_THROW(viaProxy(proxy.port(), "velto", "wrong", server.url(kPath)).add("BACKUP_START", "recusado"));
  // Empty credentials are refused in the same way.
  EXPECT_NO_THROW(viaProxy(proxy.port(), "", "", server.url(kPath)).add("BACKUP_START", "recusado"));

  // Right credentials: the report arrives through the proxy, with the basic authorization of the endpoint.
  viaProxy(proxy.port(), "velto", "s3cr3t", server.url(kPath)).add("SUBSTITUIR_FAIL", kMensagemAcentuada);
  ASSERT_TRUE(server.waitForRequests(1)) << proxy.log();
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u) << proxy.log();
  const auto& req = reqs[0];
  // The Via header shows that the request passed through tinyproxy.
  EXPECT_NE(req.header("Via").find(TTinyproxy::kViaName), std::string::npos) << req.header("Via");
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, kPath);
  EXPECT_EQ(req.header("User-Agent"), kUserAgent);
  EXPECT_EQ(req.header("Authorization"), "Basic Og==");
  EXPECT_EQ(req.header("Content-Encoding"), "utf-8");
  ASSERT_EQ(req.parts.size(), 6u);
  EXPECT_EQ(req.parts[4].content, "SUBSTITUIR_FAIL");
  EXPECT_EQ(req.parts[5].content, kMensagemAcentuada);
  // What the reporter met: tinyproxy asks for credentials with 407 and turns wrong ones away with 401.
  for (const auto& [autorizacao, codigo] :
       {std::pair<std::string, std::string>{"", "407"}, {"Proxy-Authorization: Basic dmVsdG86d3Jvbmc=\r\n", "401"}}) {
    // Raw requests, first without credentials and then with wrong ones, confirm the proxy's
    // answers directly. The first 12 characters cover the status line up to the code.
    std::string resposta = test::exchangeRaw(
        proxy.port(), "GET " + server.url(kPath) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + autorizacao + "\r\n");
    EXPECT_EQ(resposta.substr(0, 12), "HTTP/1.0 " + codigo) << resposta;
  }
  // Neither the refused reports nor the raw requests reached the server; only the one sent through
  // the proxy did.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(AddLogBackupTest, ProxyCredentialsGoAsBasicProxyAuthorizationAlsoWhenEmpty) {
  // The recording server stands as the proxy here, to show the request exactly as the proxy gets it.
  struct TCaso {
    std::string user, password, esperado;
  };
  // Empty user and password still produce a Proxy-Authorization header, holding the encoding of a
  // lone colon. A colon inside the password is kept as it is.
  for (const auto& c : {TCaso{"", "", "Basic Og=="}, TCaso{"velto", "s3:cr3t", "Basic dmVsdG86czM6Y3IzdA=="}}) {
    SCOPED_TRACE(c.esperado);
    THttpTestServer proxy;
    // A name under .invalid never resolves, so only the proxy can take this request. The full URL
    // as the target shows that it was sent as a proxy request.
    const std::string destino = "http://status.velto.invalid" + kPath;
    viaProxy(proxy.port(), c.user, c.password, destino).add("BACKUP_START", "m");
    ASSERT_TRUE(proxy.waitForRequests(1));
    const auto req = proxy.requests()[0];
    EXPECT_EQ(req.target, destino);
    EXPECT_EQ(req.header("Proxy-Authorization"), c.esperado);
    EXPECT_EQ(req.header("Authorization"), "Basic Og==");
    EXPECT_EQ(req.parts.size(), 6u);
  }
}

TEST_F(AddLogBackupTest, EnvironmentProxiesAreIgnoredWhenTheProxySettingIsOff) {
  THttpTestServer server;
  // Every proxy variable points at a closed port, so a reporter that honoured them would fail to
  // reach the server.
  const std::string morto = "http://127.0.0.1:" + std::to_string(test::portaFechada());
  TAmbienteTemporario env;
  for (const char* nome : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    env.definir(nome, morto);
  // no_proxy is emptied, so nothing exempts the server from those variables.
  env.definir("no_proxy", "");
  env.definir("NO_PROXY", "");

  direto(server.url(kPath)).add("BACKUP_START", "direto");
  ASSERT_TRUE(server.waitForRequests(1));
  // A target of just the path shows that the request came straight to the server, not through a
  // proxy.
  EXPECT_EQ(server.requests()[0].target, kPath);
  EXPECT_EQ(server.requests()[0].parts.at(5).content, "direto");
}

TEST_F(AddLogBackupTest, TheConfiguredProxyIsUsedEvenWhenNoProxyNamesTheServer) {
  THttpTestServer server;
  TTinyproxy proxy("velto", "s3cr3t");
  TAmbienteTemporario env;
  // no_proxy names the server and everything else; the configured proxy must still carry the
  // request.
  env.definir("no_proxy", "127.0.0.1,localhost,*");
  env.definir("NO_PROXY", "127.0.0.1,localhost,*");

  viaProxy(proxy.port(), "velto", "s3cr3t", server.url(kPath)).add("BACKUP_START", "pelo proxy");
  ASSERT_TRUE(server.waitForRequests(1)) << proxy.log();
  EXPECT_NE(server.requests()[0].header("Via").find(TTinyproxy::kViaName), std::string::npos);
}

TEST_F(AddLogBackupTest, TheDroppingReporterSendsNothing) {
  THttpTestServer server;
  // Even with every proxy variable pointing at a listening server, nothing is sent.
  TAmbienteTemporario env;
  // Every proxy variable points at the recording server, so any attempt to send would show up as a
  // connection.
  for (const char* nome : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) env.definir(nome, server.url());
  // Used through the interface pointer, as callers hold a reporter.
  IAddLogBackupPtr reporter = std::make_shared<TAddLogBackupNullObject>();
  reporter->add("BACKUP_START", kMensagemAcentuada);
  reporter->add("BACKUP_FAIL", "");
  // Waits 300 ms for a request that must not arrive.
  EXPECT_FALSE(server.waitForRequests(1, 300ms));
  // Requires no connection at all, not merely no complete request.
  EXPECT_EQ(server.connections(), 0u);
}

// The recording server is shared by the tests of the job and of the service; other HTTP clients may send
// chunked bodies, which it must take apart the same way.
TEST(HttpTestServer, RecordsChunkedMultipartBodiesAndAnswersAsTold) {
  // Answer500 checks that the server answers with the mode it was given.
  THttpTestServer server(THttpTestServer::TMode::Answer500);
  const std::string corpo =
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: text/plain\r\n\r\num\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nline 1\r\nline 2\r\n--b--\r\n";
  std::string chunked;
  // Cuts the body into chunks of 10 bytes, with the last one shorter, each preceded by its size in
  // hex.
  for (size_t i = 0; i < corpo.size(); i += 10) {
    std::string pedaco = corpo.substr(i, 10);
    char tamanho[16];
    std::snprintf(tamanho, sizeof tamanho, "%zx", pedaco.size());
    chunked += std::string(tamanho) + "\r\n" + pedaco + "\r\n";
  }
  // A zero-size chunk followed by an empty line ends the body.
  chunked += "0\r\n\r\n";
  // The boundary is quoted and X-Dup appears twice in different case, to exercise header parsing.
  std::string resposta =
      test::exchangeRaw(server.port(),
                        "POST /a/b.php?x=1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                        "Content-Type: multipart/form-data; boundary=\"b\"\r\nX-Dup: 1\r\nx-dup: 2\r\n\r\n" +
                            chunked);
  EXPECT_EQ(resposta.substr(0, 12), "HTTP/1.1 500") << resposta;
  ASSERT_TRUE(server.waitForRequests(1));
  const auto req = server.requests()[0];
  EXPECT_EQ(req.target, "/a/b.php?x=1");
  EXPECT_TRUE(req.chunked);
  // The reassembled body must equal the original.
  EXPECT_EQ(req.body, corpo);
  // Header names match regardless of case, and both duplicates are kept.
  EXPECT_EQ(test::headerCount(req.headers, "X-DUP"), 2u);
  ASSERT_EQ(req.parts.size(), 2u);
  EXPECT_EQ(req.parts[0].name, "a");
  EXPECT_EQ(req.parts[0].content, "um");
  EXPECT_EQ(req.parts[0].header("content-type"), "text/plain");
  EXPECT_EQ(req.parts[1].name, "b");
  // A part's content keeps its inner CRLF; only the CRLF before the boundary is dropped.
  EXPECT_EQ(req.parts[1].content, "line 1\r\nline 2");
}
