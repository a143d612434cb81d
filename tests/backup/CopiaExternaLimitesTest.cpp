// The bounds of the copy off the server where a real store cannot show the fault: a small store of the
// test's own on 127.0.0.1 answers each request as the test says (a listing that never ends, an answer too
// large, one that trickles, an object longer or shorter than listed). The proxy's bypass for a store on this
// machine is shown with Debian's tinyproxy in front of the tests' HTTP server.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/AddLogBackup.h"
#include "backup/ClienteS3.h"
#include "backup/CopiaExterna.h"
#include "backup/Resumos.h"
#include "support/HttpTestServer.h"
#include "support/TestSockets.h"
#include "support/TestSupport.h"
#include "support/TinyproxyFixture.h"

namespace fs = std::filesystem;
using namespace velto;
namespace sk = velto::test::sockets;

namespace {

// One connection of the store below: what the request said, and the way to answer it.
class TConexaoFalsa {
 public:
  TConexaoFalsa(sk::TSocket socket, const std::atomic<bool>& parar) : FSocket(socket), FParar(parar) {}

  const std::string& pedido() const { return FPedido; }  // the request line and headers
  // The request's target: its path and query.
  std::string alvo() const {
    const std::size_t a = FPedido.find(' ');
    const std::size_t b = FPedido.find(' ', a + 1);
    return FPedido.substr(a + 1, b - a - 1);
  }

  // Reads the request's head; false when the peer went first.
  bool lerPedido() {
    char buffer[4096];
    while (FPedido.find("\r\n\r\n") == std::string::npos) {
      const std::ptrdiff_t n = sk::receiveSome(FSocket, buffer, sizeof buffer);
      if (n > 0) {
        FPedido.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && sk::interrupted()) {
        if (!esperar(false)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // Sends all of `dados`; false when the peer is gone or the store stops.
  bool enviar(std::string_view dados) {
    while (!dados.empty()) {
      const std::ptrdiff_t n = sk::sendSome(FSocket, dados);
      if (n > 0) {
        dados.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && sk::interrupted()) {
        if (!esperar(true)) return false;
      } else {
        return false;
      }
    }
    return !FParar;
  }

  // A byte every `intervalo` until the peer leaves or the store stops: a store that never stops answering.
  void gotejar(std::chrono::milliseconds intervalo) {
    while (enviar("x")) std::this_thread::sleep_for(intervalo);
  }

 private:
  bool esperar(bool escrita) {
    std::vector<sk::TWaitItem> itens{{FSocket, escrita, false}};
    for (;;) {
      if (FParar) return false;
      const int r = sk::waitReady(itens, 100);
      if (r < 0) return false;
      if (r > 0) return true;
    }
  }

  sk::TSocket FSocket;
  const std::atomic<bool>& FParar;
  std::string FPedido;
};

// A store that answers each connection's request with `responder`, one connection at a time.
class TArmazenamentoFalso {
 public:
  explicit TArmazenamentoFalso(std::function<void(TConexaoFalsa&)> responder) : FResponder(std::move(responder)) {
    FOuvinte = sk::listenOnLoopback(FPorta);
    FThread = std::thread([this] { atender(); });
  }
  ~TArmazenamentoFalso() {
    FParar = true;
    FThread.join();
    sk::closeSocket(FOuvinte);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(FPorta); }
  std::vector<std::string> alvos() const {
    std::lock_guard<std::mutex> trava(FMutex);
    return FAlvos;
  }

 private:
  void atender() {
    while (!FParar) {
      std::vector<sk::TWaitItem> itens{{FOuvinte, false, false}};
      if (sk::waitReady(itens, 100) <= 0) continue;
      const sk::TSocket s = sk::acceptConnection(FOuvinte);
      if (s == sk::kNoSocket) continue;
      TConexaoFalsa conexao(s, FParar);
      if (conexao.lerPedido()) {
        {
          std::lock_guard<std::mutex> trava(FMutex);
          FAlvos.push_back(conexao.alvo());
        }
        FResponder(conexao);
      }
      sk::shutdownSending(s);
      sk::closeSocket(s);
    }
  }

  std::function<void(TConexaoFalsa&)> FResponder;
  sk::TSocket FOuvinte = sk::kNoSocket;
  int FPorta = 0;
  std::atomic<bool> FParar{false};
  mutable std::mutex FMutex;
  std::vector<std::string> FAlvos;
  std::thread FThread;
};

std::string resposta(const std::string& corpo, const std::string& status = "200 OK") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(corpo.size()) +
         "\r\nConnection: close\r\n\r\n" + corpo;
}

// A listing's page of `chaves`, truncated with `continuacao` when that is given.
std::string paginaListagem(const std::vector<std::string>& chaves, const std::string* continuacao,
                           bool truncada = false) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>copias</Name>";
  for (const std::string& chave : chaves)
    xml += "<Contents><Key>" + chave +
           "</Key><LastModified>2026-12-14T02:00:00.000Z</LastModified><Size>3</Size>"
           "</Contents>";
  xml += std::string("<IsTruncated>") + (continuacao || truncada ? "true" : "false") + "</IsTruncated>";
  if (continuacao) xml += "<NextContinuationToken>" + *continuacao + "</NextContinuationToken>";
  return xml + "</ListBucketResult>";
}

TDestinoS3 destinoFalso(const std::string& url) {
  TDestinoS3 d;
  d.url = url;
  d.bucket = "copias";
  d.chaveAcesso = "VTCHAVE";
  d.chaveSecreta = "segredo";
  return d;
}

TAmbienteS3 ambienteRapido() {
  TAmbienteS3 a;
  a.esperaInicial = std::chrono::milliseconds(10);
  return a;
}

std::string erroDe(const std::function<void()>& operacao) {
  try {
    operacao();
  } catch (const EErroS3& e) {
    return e.what();
  }
  return "";
}

// A listing ends: a continuation given again, a truncated page without one, more pages or keys than a backup
// folder's copies could make all end it with an error, after as many requests as it took to see it.
TEST(ClienteS3Limites, AListingThatNeverEndsEndsWithAnError) {
  TAddLogBackup::inicializarHttp();
  struct TCaso {
    std::string nome;
    std::function<std::string(int pagina)> pagina;
    std::string erro;
    std::size_t pedidos;
  };
  const std::vector<TCaso> casos = {
      {"the same continuation again",
       [](int) {
         const std::string mesma = "mesma";
         return paginaListagem({"p/BKP_A.zip"}, &mesma);
       },
       "a listagem do armazenamento não termina: a mesma continuação repetida", 2},
      {"truncated without a continuation", [](int) { return paginaListagem({"p/BKP_A.zip"}, nullptr, true); },
       "a listagem do armazenamento veio incompleta, sem continuação", 1},
      {"a new continuation on every empty page",
       [](int pagina) {
         const std::string nova = "c" + std::to_string(pagina);
         return paginaListagem({}, &nova);
       },
       "a listagem do armazenamento passou de 1000 páginas", 1000},
      {"a thousand new keys on every page",
       [](int pagina) {
         std::vector<std::string> chaves;
         for (int i = 0; i < 1000; ++i) chaves.push_back("p/BKP_" + std::to_string(pagina) + "_" + std::to_string(i));
         const std::string nova = "c" + std::to_string(pagina);
         return paginaListagem(chaves, &nova);
       },
       "a listagem do armazenamento passou de 100000 objetos", 101},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    std::atomic<int> paginas{0};
    TArmazenamentoFalso armazenamento([&](TConexaoFalsa& c) { c.enviar(resposta(caso.pagina(++paginas))); });
    TClienteS3 cliente(destinoFalso(armazenamento.url()), ambienteRapido());
    EXPECT_EQ(erroDe([&] { cliente.listarObjetos("p/"); }), caso.erro);
    const auto alvos = armazenamento.alvos();
    EXPECT_EQ(alvos.size(), caso.pedidos);
    if (alvos.size() > 1) {
      EXPECT_NE(alvos[1].find("continuation-token="), std::string::npos) << alvos[1];
    }
  }
}

// An answer larger than any the store has reason to give is refused once it passes the bound, not read on and
// not asked for again; one within it is read.
TEST(ClienteS3Limites, AnAnswerAboveTheBoundIsRefusedOnce) {
  TAddLogBackup::inicializarHttp();
  struct TCaso {
    std::size_t preenchimento;
    std::string erro;
  };
  for (const TCaso& caso :
       {TCaso{3 * 1024 * 1024, ""}, TCaso{5 * 1024 * 1024, "o armazenamento respondeu com mais de 4 MiB"}}) {
    SCOPED_TRACE(caso.preenchimento);
    TArmazenamentoFalso armazenamento([&](TConexaoFalsa& c) {
      std::string pagina = paginaListagem({"p/BKP_A.zip"}, nullptr);
      pagina.insert(pagina.find("<Name>"), "<!--" + std::string(caso.preenchimento, ' ') + "-->");
      c.enviar(resposta(pagina));
    });
    TClienteS3 cliente(destinoFalso(armazenamento.url()), ambienteRapido());
    std::vector<TObjetoS3> objetos;
    EXPECT_EQ(erroDe([&] { objetos = cliente.listarObjetos("p/"); }), caso.erro);
    EXPECT_EQ(objetos.size(), caso.erro.empty() ? 1u : 0u);
    EXPECT_EQ(armazenamento.alvos().size(), 1u);
  }
}

// A store that trickles its answer (or never finishes it) keeps no operation beyond its limit, tries and
// waits included: a listing or query within the shorter of both limits, an upload or a download within the
// configured one, which the error then names.
TEST(ClienteS3Limites, ATricklingStoreEndsWithTheOperationsTimeLimit) {
  TAddLogBackup::inicializarHttp();
  test::TTempDir pasta;
  test::writeFile(pasta / "BKP_A.zip", "abc");
  struct TCaso {
    std::string nome;
    int limiteOperacao;
    int limiteConsulta;
    std::function<void(TClienteS3&)> operacao;
    std::string erro;
  };
  const std::vector<TCaso> casos = {
      {"a listing", 3, 2, [](TClienteS3& c) { c.listarObjetos("p/"); },
       "o armazenamento não concluiu a operação em 2 s"},
      {"a query under a lower configured limit", 1, 2, [](TClienteS3& c) { c.consultarVersao("p/BKP_A.zip"); },
       "o armazenamento não concluiu a operação em 1 s (limiteOperacaoSegundos)"},
      {"a download", 2, 1, [&](TClienteS3& c) { c.baixarArquivo("p/BKP_A.zip", pasta / "baixado", 1'000'000); },
       "o armazenamento não concluiu a operação em 2 s (limiteOperacaoSegundos)"},
      {"an upload", 2, 1, [&](TClienteS3& c) { c.enviarArquivo(pasta / "BKP_A.zip", "p/BKP_A.zip"); },
       "o armazenamento não concluiu a operação em 2 s (limiteOperacaoSegundos)"},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TArmazenamentoFalso armazenamento([](TConexaoFalsa& c) {
      // The status line at once, then a header a byte at a time, never done.
      if (!c.enviar("HTTP/1.1 200 OK\r\nX-Lento: ")) return;
      c.gotejar(std::chrono::milliseconds(5));
    });
    TAmbienteS3 a = ambienteRapido();
    a.limiteOperacao = std::chrono::seconds(caso.limiteOperacao);
    a.limiteConsulta = std::chrono::seconds(caso.limiteConsulta);
    TClienteS3 cliente(destinoFalso(armazenamento.url()), a);
    EXPECT_EQ(erroDe([&] { caso.operacao(cliente); }), caso.erro);
    EXPECT_GE(armazenamento.alvos().size(), 1u);
  }
}

// A download takes exactly the bytes the store listed for the object: more or fewer are an error (and never
// more than that reach the disk); a try cut off midway is followed by one that writes the file from its start.
TEST(ClienteS3Limites, ADownloadIsTheSizeTheStoreListed) {
  TAddLogBackup::inicializarHttp();
  test::TTempDir pasta;
  const std::string objeto(1000, 'o');
  struct TCaso {
    std::string nome;
    std::vector<std::string> respostas;  // the answer of each try, in order
    std::string erro;
  };
  const std::string semTamanho = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  const std::vector<TCaso> casos = {
      {"exact", {resposta(objeto)}, ""},
      {"one byte more", {resposta(objeto + "x")}, "o armazenamento enviou mais que os 1000 bytes do objeto"},
      {"endless, without a length",
       {semTamanho + std::string(8 * 1024 * 1024, 'z')},
       "o armazenamento enviou mais que os 1000 bytes do objeto"},
      {"one byte fewer", {resposta(objeto.substr(1))}, "o armazenamento enviou 999 dos 1000 bytes do objeto"},
      {"cut off, then whole",
       {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(600, 'r'),
        resposta(objeto)},
       ""},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    std::atomic<std::size_t> tentativa{0};
    TArmazenamentoFalso armazenamento(
        [&](TConexaoFalsa& c) { c.enviar(caso.respostas[std::min(tentativa++, caso.respostas.size() - 1)]); });
    TClienteS3 cliente(destinoFalso(armazenamento.url()), ambienteRapido());
    const fs::path baixado = pasta / "baixado";
    EXPECT_EQ(erroDe([&] { cliente.baixarArquivo("p/BKP_A.zip", baixado, objeto.size()); }), caso.erro);
    EXPECT_LE(fs::file_size(baixado), objeto.size());
    if (caso.erro.empty()) {
      EXPECT_EQ(test::readFile(baixado), objeto);
    }
    EXPECT_EQ(armazenamento.alvos().size(), caso.respostas.size());
  }
}

// With a proxy configured, a store on this machine (127.0.0.0/8, ::1, localhost) is asked directly: the
// requests arrive without the proxy's Via header. Any other host still goes through the proxy.
TEST(ClienteS3Limites, AStoreOnThisMachineIsNeverAskedThroughTheProxy) {
  TAddLogBackup::inicializarHttp();
  test::TTinyproxy proxy;
  test::THttpTestServer servidor;
  for (const std::string& host : {std::string("127.0.0.1"), std::string("localhost")}) {
    SCOPED_TRACE(host);
    TDestinoS3 d = destinoFalso("http://" + host + ":" + std::to_string(servidor.port()));
    d.proxyAtivo = true;
    d.proxyHostName = "127.0.0.1";
    d.proxyPort = proxy.port();
    TClienteS3 cliente(d, ambienteRapido());
    const std::size_t antes = servidor.requests().size();
    EXPECT_EQ(erroDe([&] { cliente.excluirObjeto("p/BKP_A.zip"); }), "");
    const auto pedidos = servidor.requests();
    ASSERT_EQ(pedidos.size(), antes + 1) << proxy.log();
    EXPECT_EQ(pedidos.back().target, "/copias/p/BKP_A.zip");
    EXPECT_FALSE(pedidos.back().hasHeader("Via")) << pedidos.back().header("Via");
  }
  // Where nobody listens: asked directly, the connection is refused (the proxy would answer a 5xx itself); a
  // host elsewhere goes through the proxy, which answers that it cannot reach it.
  const std::string porta = std::to_string(test::portaFechada());
  struct TCaso {
    std::string url;
    std::string erro;
  };
  for (const TCaso& caso : {TCaso{"http://[::1]:" + porta, "sem resposta do armazenamento em 1 tentativa(s): "},
                            TCaso{"http://127.0.0.2:" + porta, "sem resposta do armazenamento em 1 tentativa(s): "},
                            TCaso{"http://s3.velto-teste.invalid", "o armazenamento falhou (HTTP 5"}}) {
    SCOPED_TRACE(caso.url);
    TDestinoS3 d = destinoFalso(caso.url);
    d.proxyAtivo = true;
    d.proxyHostName = "127.0.0.1";
    d.proxyPort = proxy.port();
    TAmbienteS3 a = ambienteRapido();
    a.tentativas = 1;
    const std::string erro = erroDe([&] { TClienteS3(d, a).excluirObjeto("p/BKP_A.zip"); });
    EXPECT_EQ(erro.rfind(caso.erro, 0), 0u) << erro;
  }
  EXPECT_NE(proxy.log().find("s3.velto-teste.invalid"), std::string::npos) << proxy.log();
  EXPECT_EQ(proxy.log().find(":" + porta), std::string::npos) << proxy.log();
}

// RESTORE-COPY's fetch cut off midway is tried again from the file's start: the file holds the object once,
// its SHA-256 taken over those bytes alone.
TEST(ClienteS3Limites, ARestoreCopyCutOffMidwayWritesItsFileAgainFromItsStart) {
  TAddLogBackup::inicializarHttp();
  test::TTempDir pasta;
  const std::string objeto(1000, 'o');
  const std::string sha256 = sha256Hex(objeto);
  const std::string chave = "p/BKP_A.zip";
  std::atomic<int> leituras{0};
  TArmazenamentoFalso armazenamento([&](TConexaoFalsa& c) {
    const std::string alvo = c.alvo();
    if (alvo.find("versions") != std::string::npos) {
      c.enviar(resposta("<ListVersionsResult><Version><Key>" + chave +
                        "</Key><VersionId>v1</VersionId><Size>1000</Size>"
                        "<LastModified>2026-12-14T02:00:00.000Z</LastModified></Version></ListVersionsResult>"));
    } else if (c.pedido().rfind("HEAD ", 0) == 0) {
      c.enviar("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nx-amz-version-id: v1\r\nx-amz-meta-sha256: " + sha256 +
               "\r\nConnection: close\r\n\r\n");
    } else if (leituras++ == 0) {
      c.enviar("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(600, 'r'));
    } else {
      c.enviar(resposta(objeto));
    }
  });
  TConfiguracaoCopiaExterna c;
  c.destino = destinoFalso(armazenamento.url());
  c.prefixo = "p";
  c.ambiente = ambienteRapido();
  const TCopiaRestaurada restaurada = restaurarCopiaExterna(c, "BKP_A.zip", pasta.path());
  EXPECT_TRUE(restaurada.conferidaSha256);
  EXPECT_EQ(test::readFile(restaurada.arquivo), objeto);
  EXPECT_EQ(leituras, 2);
}

}  // namespace
