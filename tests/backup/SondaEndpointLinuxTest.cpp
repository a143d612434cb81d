// CHECK's probe of an https endpoint completes TLS before it calls the endpoint reached: a real TLS server
// (openssl s_server) with a certificate no authority signed is not reached, for the reports would not be
// either; and it gets no request.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "backup/SondaEndpoint.h"
#include "support/ProcessoTeste.h"
#include "support/TestSupport.h"

using namespace velto;
using namespace std::chrono_literals;

TEST(SondaEndpointLinux, AnHttpsEndpointIsReachedOnlyWithTlsCompleted) {
  const std::filesystem::path openssl = "/usr/bin/openssl";
  ASSERT_TRUE(std::filesystem::exists(openssl)) << "scripts/install-deps installs openssl";
  test::TTempDir pasta;
  const auto chave = pasta.path() / "chave.pem";
  const auto certificado = pasta.path() / "certificado.pem";
  std::string saida;
  ASSERT_EQ(test::executarProcesso({.programa = openssl,
                                    .argumentos = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                                   chave.string(), "-out", certificado.string(), "-days", "1", "-subj",
                                                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}},
                                   &saida),
            0)
      << saida;
  const int porta = test::portaFechada();
  test::TProcessoTeste servidor({.programa = openssl,
                                 .argumentos = {"s_server", "-accept", "127.0.0.1:" + std::to_string(porta), "-cert",
                                                certificado.string(), "-key", chave.string(), "-naccept", "1"},
                                 // Held open: at the end of its input the server stops.
                                 .entrada = true});
  ASSERT_TRUE(test::aguardarAte([&] { return servidor.saida().find("ACCEPT") != std::string::npos; }, 30s))
      << servidor.saida();

  const TRespostaEndpoint r =
      sondarEndpoint({"https://127.0.0.1:" + std::to_string(porta) + "/addLogBackup.php", false, "", "", "", 0});
  EXPECT_FALSE(r.alcancado);
  EXPECT_NE(r.erro.find("certificate"), std::string::npos) << r.erro;
  // The server saw the handshake turned down by the client, and no request.
  servidor.aguardar(30s);
  EXPECT_NE(servidor.saida().find("unknown ca"), std::string::npos) << servidor.saida();
  EXPECT_EQ(servidor.saida().find("GET "), std::string::npos) << servidor.saida();
  EXPECT_EQ(servidor.saida().find("POST "), std::string::npos) << servidor.saida();
}
