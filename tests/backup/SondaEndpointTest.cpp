// CHECK's probe of the status endpoint against a real HTTP server that records what arrives, tinyproxy, a
// closed port and a name that does not resolve: it reaches the endpoint with a connection alone and sends
// no request, so the endpoint never records an empty report.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "backup/SondaEndpoint.h"
#include "support/HttpTestServer.h"
#include "support/TestSupport.h"
#include "support/TinyproxyFixture.h"

using namespace velto;
using test::THttpTestServer;
using test::TTinyproxy;
using namespace std::chrono_literals;

namespace {

const std::string kPath = "/0123456789abcdef0123456789abcdef01234567/addLogBackup.php";

TDestinoRelatorios direto(const std::string& url) { return {url, false, "", "", "", 0}; }

TDestinoRelatorios viaProxy(const std::string& url, int porta, const std::string& usuario, const std::string& senha) {
  return {url, true, "127.0.0.1", usuario, senha, porta};
}

// The targets of what `server` recorded, once a request made after the probe arrived: data the probe had
// sent would have come before it.
std::vector<std::string> recebidosAposMarca(const THttpTestServer& server) {
  test::exchangeRaw(server.port(), "GET /marca HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(server.waitForRequests(1));
  std::vector<std::string> alvos;
  for (const auto& r : server.requests()) alvos.push_back(r.method + " " + r.target);
  return alvos;
}

}  // namespace

TEST(SondaEndpoint, AConnectionReachesTheEndpointAndNoRequestArrives) {
  THttpTestServer server;
  const TRespostaEndpoint r = sondarEndpoint(direto(server.url(kPath)));
  EXPECT_TRUE(r.alcancado) << r.erro;
  EXPECT_FALSE(r.tls);
  EXPECT_EQ(r.endereco, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(recebidosAposMarca(server), std::vector<std::string>{"GET /marca"});
  // The probe's connection and the mark's.
  EXPECT_EQ(server.connections(), 2u);
}

TEST(SondaEndpoint, ThroughTinyproxyTheProxyOpensTheConnectionAndPassesNothingOn) {
  THttpTestServer server;
  TTinyproxy proxy("velto", "s3cr3t");
  const TRespostaEndpoint r = sondarEndpoint(viaProxy(server.url(kPath), proxy.port(), "velto", "s3cr3t"));
  EXPECT_TRUE(r.alcancado) << r.erro << "\n" << proxy.log();
  EXPECT_EQ(r.codigoProxy, 0);
  EXPECT_EQ(recebidosAposMarca(server), std::vector<std::string>{"GET /marca"});
  EXPECT_EQ(server.connections(), 2u);
}

TEST(SondaEndpoint, WhatKeepsTheEndpointOutOfReachIsSaid) {
  THttpTestServer endpoint;
  const std::string fechada = "http://127.0.0.1:" + std::to_string(test::portaFechada()) + kPath;
  struct TCaso {
    const char* caso;
    TDestinoRelatorios destino;
    std::string erro;  // a part of the reason
  };
  const std::vector<TCaso> casos = {
      {"closed port", direto(fechada), "Couldn't connect to server"},
      {"name that does not resolve", direto("http://status.velto.invalid" + kPath), "resolve"},
      {"proxy down", viaProxy(endpoint.url(kPath), test::portaFechada(), "", ""), "Couldn't connect to server"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const TRespostaEndpoint r = sondarEndpoint(c.destino, 10s, 30s);
    EXPECT_FALSE(r.alcancado);
    EXPECT_NE(r.erro.find(c.erro), std::string::npos) << r.erro;
    EXPECT_EQ(r.codigoProxy, 0);
  }
  EXPECT_EQ(endpoint.connections(), 0u);
}

// A proxy that turns the request for a connection down: its answer is given, and the endpoint gets nothing.
TEST(SondaEndpoint, AProxyThatRefusesTheConnectionGivesItsAnswer) {
  THttpTestServer endpoint;
  {
    TTinyproxy proxy("velto", "s3cr3t");
    const TRespostaEndpoint r = sondarEndpoint(viaProxy(endpoint.url(kPath), proxy.port(), "velto", "errada"));
    EXPECT_FALSE(r.alcancado);
    // tinyproxy turns wrong credentials away with 401 (and asks for missing ones with 407).
    EXPECT_EQ(r.codigoProxy, 401) << r.erro;
  }
  // The recording server stands as a proxy that allows no connection of this kind (as many allow it only to
  // port 443): it gets the request for one, and nothing else.
  THttpTestServer proxy;
  proxy.setAnswerRule([](const test::THttpRequest&) { return 403; });
  const TRespostaEndpoint r = sondarEndpoint(viaProxy(endpoint.url(kPath), proxy.port(), "", ""));
  EXPECT_FALSE(r.alcancado);
  EXPECT_EQ(r.codigoProxy, 403) << r.erro;
  ASSERT_TRUE(proxy.waitForRequests(1));
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.requests()[0].target, "127.0.0.1:" + std::to_string(endpoint.port()));
  EXPECT_EQ(proxy.requests()[0].header("Proxy-Authorization"), "Basic Og==");
  EXPECT_EQ(endpoint.connections(), 0u);
}
