// The copy off the server against a real S3 store: the local single-node Ceph that scripts/ceph-s3 starts
// (scripts/test starts it). These tests start nothing themselves and are skipped, saying why, when the
// store is not running.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/ClienteS3.h"
#include "backup/CopiaExterna.h"
#include "backup/PassoCopiaExterna.h"
#include "backup/ProcessBackup.h"
#include "backup/Retencao.h"
#include "config/TextoUtil.h"
#include "platform/TextoSistema.h"
#include "support/CephS3.h"
#include "support/HttpTestServer.h"
#include "support/TestSupport.h"
#include "support/TinyproxyFixture.h"
#include "util/Texto.h"

namespace fs = std::filesystem;
using namespace velto;
namespace fb = velto::test::firebird;

namespace {

TEST(CopiaExterna, ObjectKeyIsPrefixCnpjDigitsAndFileName) {
  struct TCaso {
    std::string prefixo, cnpj, nome, chave;
  };
  const std::vector<TCaso> casos = {
      {"velto/backups", "12.345.678/0001-90", "BKP_E.zip", "velto/backups/12345678000190/BKP_E.zip"},
      {"/velto/", "12345678000190", "BKP_E.zip", "velto/12345678000190/BKP_E.zip"},
      {"", "12345678000190", "BKP_E.FBK", "12345678000190/BKP_E.FBK"},
      {" copias ", "", "BKP_E.zip", "copias/BKP_E.zip"},
  };
  for (const TCaso& caso : casos)
    EXPECT_EQ(chaveObjetoCopia(caso.prefixo, caso.cnpj, caso.nome), caso.chave) << caso.prefixo << "|" << caso.cnpj;
}

// A 5xx answer is tried again after a doubling wait, each try with the whole body and its checksum; a 4xx
// answer ends the request at once. Neither the secret key nor anything but its signature goes out.
TEST(ClienteS3, TriesA5xxAgainAndStopsAtA4xx) {
  TAddLogBackup::inicializarHttp();
  test::TTempDir pasta;
  const fs::path arquivo = pasta / "BKP_E.zip";
  test::writeFile(arquivo, "abc");
  struct TCaso {
    std::vector<int> respostas;  // the status of each try, in order
    int tentativas;
    std::string erro;  // empty: sent
    std::vector<long> esperas;
  };
  const std::vector<TCaso> casos = {
      {{503, 500, 200}, 5, "", {10, 20}},
      {{503, 503, 503}, 3, "o armazenamento falhou (HTTP 503) em 3 tentativa(s)", {10, 20}},
      {{403},
       5,
       "Envio recusado pelo armazenamento (HTTP 403 AccessDenied): as chaves não têm permissão para esta operação",
       {}},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(::testing::PrintToString(caso.respostas));
    test::THttpTestServer servidor;
    std::atomic<std::size_t> respondidos{0};
    servidor.setAnswerRule([&caso, &respondidos](const test::THttpRequest&) {
      return caso.respostas[std::min(respondidos++, caso.respostas.size() - 1)];
    });
    TDestinoS3 d;
    d.url = servidor.url("");
    d.bucket = "copias";
    d.chaveAcesso = "VTCHAVE";
    d.chaveSecreta = "segredo-que-nao-sai";
    TAmbienteS3 a;
    a.tentativas = caso.tentativas;
    a.esperaInicial = std::chrono::milliseconds(10);
    std::vector<long> esperas;
    a.esperar = [&](std::chrono::milliseconds t) { esperas.push_back(static_cast<long>(t.count())); };
    std::string erro;
    try {
      TClienteS3(d, a).enviarArquivo(arquivo, "p/12/BKP_E.zip");
    } catch (const EErroS3& e) {
      erro = e.what();
    }
    EXPECT_EQ(erro, caso.erro);
    EXPECT_EQ(esperas, caso.esperas);
    const auto pedidos = servidor.requests();
    ASSERT_EQ(pedidos.size(), caso.respostas.size());
    for (const test::THttpRequest& p : pedidos) {
      EXPECT_EQ(p.method, "PUT");
      EXPECT_EQ(p.target, "/copias/p/12/BKP_E.zip");
      EXPECT_EQ(p.body, "abc");
      EXPECT_EQ(p.header("Content-MD5"), "kAFQmDzST7DWlj99KOF/cg==");
      EXPECT_EQ(p.header("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
      const std::string autorizacao = p.header("Authorization");
      EXPECT_EQ(autorizacao.rfind("AWS4-HMAC-SHA256 Credential=VTCHAVE/", 0), 0u) << autorizacao;
      EXPECT_NE(autorizacao.find("/us-east-1/s3/aws4_request"), std::string::npos) << autorizacao;
      EXPECT_NE(autorizacao.find("SignedHeaders=content-md5;host;x-amz-content-sha256;x-amz-date"), std::string::npos)
          << autorizacao;
      for (const auto& h : p.headers) EXPECT_EQ(h.value.find("segredo"), std::string::npos) << h.name;
    }
  }
}

// ---- Against the local Ceph -----------------------------------------------------------------------

class CopiaExternaCeph : public ::testing::Test {
 protected:
  void SetUp() override {
    FValores = test::ambienteCephS3();
    if (FValores.empty()) GTEST_SKIP() << test::kSemCephS3;
    TAddLogBackup::inicializarHttp();
  }

  TDestinoS3 destino() {
    TDestinoS3 d;
    d.url = FValores["VELTO_S3_URL"];
    d.regiao = FValores["VELTO_S3_REGIAO"];
    d.bucket = FValores["VELTO_S3_BUCKET"];
    d.chaveAcesso = FValores["VELTO_S3_CHAVE_ACESSO"];
    d.chaveSecreta = FValores["VELTO_S3_CHAVE_SECRETA"];
    return d;
  }

  std::shared_ptr<TConfiguracaoCopiaExterna> configuracao() {
    auto c = std::make_shared<TConfiguracaoCopiaExterna>();
    c->destino = destino();
    c->prefixo = "testes/" + test::randomName();
    c->cnpj = "12.345.678/0001-99";
    c->ambiente.esperaInicial = std::chrono::milliseconds(10);
    return c;
  }

  // A job of the database `banco` into `bkp` with the archive, keeping `quantidade` of each kind.
  static TOpcoesJob opcoesJob(const fs::path& banco, const fs::path& bkp, int quantidade = 1) {
    return {.host = "127.0.0.1",
            .banco = banco.string(),
            .caminhoBackup = bkp.string(),
            .caminhoLog = bkp.string(),
            .prefixo = "BKP_",
            .extensao = "FBK",
            .gbak = "/usr/bin/gbak",
            .gfix = "/usr/bin/gfix",
            .qtdeDiasBackup = quantidade,
            .compactar = true,
            .manutencao = {fb::kMaintenanceUser, fb::kMaintenancePassword}};
  }

  // The copy step alone, of a job of the database "banco" on "h" archiving files "BKP_*.zip" and keeping
  // `quantidade` of them, logging into `linhas` and reporting into `relatorios`.
  static bool copiar(const TConfiguracaoCopiaExternaPtr& copia, const fs::path& arquivo,
                     const std::shared_ptr<test::TRecordingLog>& linhas,
                     const std::shared_ptr<test::TRecordingAddLogBackup>& relatorios, int quantidade = 1) {
    TAmbienteJob ambiente;
    ambiente.copiaExterna = copia;
    const TOpcoesJob opcoes{.host = "h",
                            .banco = "banco",
                            .prefixo = "BKP_",
                            .extensao = "FBK",
                            .qtdeDiasBackup = quantidade,
                            .compactar = true};
    TPassoCopiaExterna passo(std::make_shared<TContextoJob>(linhas, relatorios, opcoes, ambiente));
    return passo.executar(arquivo);
  }

  // The keys of the objects under `prefixo`, by awscli.
  std::set<std::string> chavesSob(const std::string& prefixo) {
    std::string saida;
    EXPECT_EQ(aws("s3api list-objects-v2 --bucket " + FValores["VELTO_S3_BUCKET"] + " --prefix " +
                      test::shellQuote(prefixo) + " --query 'Contents[].Key' --output text",
                  &saida),
              0)
        << saida;
    std::set<std::string> chaves;
    std::istringstream in(saida);
    for (std::string chave; in >> chave;)
      if (chave != "None") chaves.insert(chave);
    return chaves;
  }

  // awscli with the tests' keys; its output in `saida`, its exit code returned.
  int aws(const std::string& argumentos, std::string* saida = nullptr) {
    const std::string comando = "AWS_ACCESS_KEY_ID=" + test::shellQuote(FValores["VELTO_S3_CHAVE_ACESSO"]) +
                                " AWS_SECRET_ACCESS_KEY=" + test::shellQuote(FValores["VELTO_S3_CHAVE_SECRETA"]) +
                                " AWS_DEFAULT_REGION=default AWS_CONFIG_FILE=/dev/null"
                                " AWS_SHARED_CREDENTIALS_FILE=/dev/null /usr/bin/aws --endpoint-url " +
                                test::shellQuote(FValores["VELTO_S3_URL"]) + " " + argumentos + " 2>&1";
    return test::runShell(comando, saida);
  }

  // The object's bytes, fetched by awscli.
  std::string objeto(const std::string& chave) {
    const fs::path baixado = FPasta / "baixado";
    std::string saida;
    EXPECT_EQ(aws("s3api get-object --bucket " + FValores["VELTO_S3_BUCKET"] + " --key " + test::shellQuote(chave) +
                      " " + test::shellQuote(baixado.string()),
                  &saida),
              0)
        << saida;
    return test::readFile(baixado);
  }

  std::string cabecalhoObjeto(const std::string& chave) {
    std::string saida;
    EXPECT_EQ(
        aws("s3api head-object --bucket " + FValores["VELTO_S3_BUCKET"] + " --key " + test::shellQuote(chave), &saida),
        0)
        << saida;
    return saida;
  }

  std::map<std::string, std::string> FValores;
  test::TTempDir FPasta;
};

std::string bytesAleatorios(std::size_t tamanho) {
  std::mt19937_64 gerador(tamanho);
  std::string s(tamanho, '\0');
  for (char& c : s) c = static_cast<char>(gerador());
  return s;
}

// A real job against the local server: its archive arrives whole, under "<prefix>/<cnpj digits>/<name>",
// and the job logs and reports the step between the compression and the retention.
TEST_F(CopiaExternaCeph, APassCopiesItsArchiveWhole) {
  test::TTempDir servidor{true};
  fb::createDatabase(servidor / "EMPRESA.FDB", "original");
  const fs::path bkp = FPasta / "bkp";
  fs::create_directories(bkp);
  auto linhas = std::make_shared<test::TRecordingLog>();
  auto relatorios = std::make_shared<test::TRecordingAddLogBackup>();
  const auto copia = configuracao();
  TAmbienteJob ambiente;
  ambiente.relogio = [] { return test::horaLocal(2017, 7, 24, 15, 30, 0); };
  ambiente.copiaExterna = copia;
  ambiente.addLogBackup = relatorios;
  TProcessBackup job(linhas, opcoesJob(servidor / "EMPRESA.FDB", bkp), ambiente);
  job.executarTarefa();

  const fs::path arquivo = bkp / "BKP_EMPRESA_20170724_1530.zip";
  ASSERT_TRUE(fs::exists(arquivo));
  EXPECT_EQ(objeto(copia->prefixo + "/12345678000199/BKP_EMPRESA_20170724_1530.zip"), test::readFile(arquivo));

  const auto l = linhas->lines();
  const auto compactacao = std::find(l.begin(), l.end(), "(Info): Compactação concluída");
  ASSERT_NE(compactacao, l.end()) << ::testing::PrintToString(l);
  ASSERT_GE(l.end() - compactacao, 3);
  EXPECT_EQ(compactacao[1], "(Info): Copiando para o armazenamento externo");
  EXPECT_EQ(compactacao[2], "(Info): Cópia externa concluída: " + FValores["VELTO_S3_BUCKET"] + "/" + copia->prefixo +
                                "/12345678000199/BKP_EMPRESA_20170724_1530.zip");
  EXPECT_EQ(compactacao[3], "(Info): Verificando existência de backups antigos");
  const auto r = relatorios->reports();
  const std::string banco = "127.0.0.1:" + (servidor / "EMPRESA.FDB").string();
  EXPECT_NE(std::find(r.begin(), r.end(), "COPIA_START|Copiando para o armazenamento externo: " + banco), r.end());
  EXPECT_NE(std::find(r.begin(), r.end(), "COPIA_SUCCESS|Cópia externa concluída: " + banco), r.end());
  for (const std::string& linha : l) EXPECT_EQ(linha.find(FValores["VELTO_S3_CHAVE_SECRETA"]), std::string::npos);
}

// Above the part size a file goes in parts; each arrives whole and in its place (the ETag of a multipart
// object ends in "-<parts>"), the last part shorter.
TEST_F(CopiaExternaCeph, AFileAboveThePartSizeGoesInParts) {
  TAmbienteS3 ambiente;
  ambiente.tamanhoParte = 5 * 1024 * 1024;
  struct TCaso {
    std::size_t tamanho;
    bool multipart;
    int partes;
  };
  for (const TCaso& caso : {TCaso{5 * 1024 * 1024, false, 1}, TCaso{11 * 1024 * 1024 + 17, true, 3}}) {
    SCOPED_TRACE(caso.tamanho);
    const fs::path arquivo = FPasta / ("arquivo_" + std::to_string(caso.tamanho) + ".zip");
    const std::string conteudo = bytesAleatorios(caso.tamanho);
    test::writeFile(arquivo, conteudo);
    const std::string chave = "testes/" + test::randomName() + "/" + platform::utf8FromPath(arquivo.filename());
    TClienteS3 cliente(destino(), ambiente);
    const TEnvioS3 envio = cliente.enviarArquivo(arquivo, chave);
    EXPECT_EQ(envio.multipart, caso.multipart);
    EXPECT_EQ(envio.partes, caso.partes);
    EXPECT_TRUE(objeto(chave) == conteudo);
    const std::string cabecalho = cabecalhoObjeto(chave);
    EXPECT_EQ(cabecalho.find("-" + std::to_string(caso.partes) + "\\\"") != std::string::npos, caso.multipart)
        << cabecalho;
    // The client's own download brings back the same bytes.
    cliente.baixarArquivo(chave, FPasta / "de_volta", conteudo.size());
    EXPECT_TRUE(test::readFile(FPasta / "de_volta") == conteudo);
  }
}

// With the store down, the job still ends as it would without the copy: the archive stays, retention
// runs, and the log and the reports say the copy failed and why.
TEST_F(CopiaExternaCeph, StoreDownLeavesTheLocalBackupAndLogsTheFailure) {
  test::TTempDir servidor{true};
  fb::createDatabase(servidor / "EMPRESA.FDB", "original");
  const fs::path bkp = FPasta / "bkp";
  fs::create_directories(bkp);
  auto linhas = std::make_shared<test::TRecordingLog>();
  auto relatorios = std::make_shared<test::TRecordingAddLogBackup>();
  auto copia = configuracao();
  copia->destino.url = "http://127.0.0.1:9";  // discard: nobody listens
  copia->ambiente.tentativas = 3;
  TAmbienteJob ambiente;
  ambiente.relogio = [] { return test::horaLocal(2017, 7, 24, 15, 30, 0); };
  ambiente.copiaExterna = copia;
  ambiente.addLogBackup = relatorios;
  TProcessBackup job(linhas, opcoesJob(servidor / "EMPRESA.FDB", bkp), ambiente);
  job.executarTarefa();

  // The tool log went into the archive, as without the copy.
  EXPECT_EQ(test::fileNamesIn(bkp), std::set<std::string>{"BKP_EMPRESA_20170724_1530.zip"});
  const auto l = linhas->lines();
  const auto copiando = std::find(l.begin(), l.end(), "(Info): Copiando para o armazenamento externo");
  ASSERT_NE(copiando, l.end()) << ::testing::PrintToString(l);
  ASSERT_GE(l.end() - copiando, 4);
  EXPECT_EQ(copiando[1], "(Erro): Falha na cópia externa");
  EXPECT_EQ(copiando[2].rfind("(Erro): Erro: sem resposta do armazenamento em 3 tentativa(s): ", 0), 0u) << copiando[2];
  EXPECT_EQ(copiando[3], "(Info): Verificando existência de backups antigos");
  EXPECT_EQ(l.back().rfind("(Info): Finalizado processo do banco: ", 0), 0u);
  linhas->consumir("(Erro): Falha na cópia externa");
  linhas->consumirComeco("(Erro): Erro: sem resposta do armazenamento em 3 tentativa(s): ");
  const auto r = relatorios->reports();
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[r.size() - 2].rfind("COPIA_START|", 0), 0u);
  EXPECT_EQ(r.back().rfind("COPIA_FAIL|Falha na cópia externa: ", 0), 0u);

  // The next pass, with the store back, copies the archive the failed one left and its own, oldest first.
  const auto depois = configuracao();
  const std::string pastaRemota = depois->prefixo + "/12345678000199/";
  ambiente.copiaExterna = depois;
  const auto copiasDoPasse = [&](int minuto, int quantidade) {
    linhas = std::make_shared<test::TRecordingLog>();
    ambiente.relogio = [minuto] { return test::horaLocal(2017, 7, 24, 15, minuto, 0); };
    TProcessBackup seguinte(linhas, opcoesJob(servidor / "EMPRESA.FDB", bkp, quantidade), ambiente);
    seguinte.executarTarefa();
    std::vector<std::string> copiados;
    for (const std::string& linha : linhas->lines())
      if (linha.rfind("(Info): Cópia externa concluída: ", 0) == 0) copiados.push_back(linha);
    return copiados;
  };
  const auto linhaCopia = [&](const std::string& nome) {
    return "(Info): Cópia externa concluída: " + FValores["VELTO_S3_BUCKET"] + "/" + pastaRemota + nome;
  };
  EXPECT_EQ(copiasDoPasse(31, 2), (std::vector<std::string>{linhaCopia("BKP_EMPRESA_20170724_1530.zip"),
                                                            linhaCopia("BKP_EMPRESA_20170724_1531.zip")}));
  for (const std::string nome : {"BKP_EMPRESA_20170724_1530.zip", "BKP_EMPRESA_20170724_1531.zip"})
    EXPECT_TRUE(objeto(pastaRemota + nome) == test::readFile(bkp / nome)) << nome;
  // A third pass finds nothing missing: only its own archive goes.
  EXPECT_EQ(copiasDoPasse(32, 3), (std::vector<std::string>{linhaCopia("BKP_EMPRESA_20170724_1532.zip")}));
}

// A copy comes back into the backup folder checked against the store (an archive sent in one piece and one
// sent in parts), and 7z accepts it; an existing file is never overwritten, and a name that is not a plain
// file name is refused before the store is asked.
TEST_F(CopiaExternaCeph, ACopyComesBackCheckedAndNeverOverAFile) {
  test::TTempDir servidor{true};
  fb::createDatabase(servidor / "EMPRESA.FDB", "original");
  const fs::path bkp = FPasta / "bkp";
  fs::create_directories(bkp);
  auto copia = configuracao();
  copia->ambiente.tamanhoParte = 5 * 1024 * 1024;
  TAmbienteJob ambiente;
  ambiente.relogio = [] { return test::horaLocal(2017, 7, 24, 15, 30, 0); };
  ambiente.copiaExterna = copia;
  TProcessBackup job(std::make_shared<test::TRecordingLog>(), opcoesJob(servidor / "EMPRESA.FDB", bkp), ambiente);
  job.executarTarefa();
  const std::string arquivo = "BKP_EMPRESA_20170724_1530.zip";
  ASSERT_TRUE(fs::exists(bkp / arquivo));
  // A larger archive, in parts: random bytes stored in a zip by 7z.
  test::writeFile(FPasta / "dados.bin", bytesAleatorios(11 * 1024 * 1024));
  const std::string grande = "BKP_GRANDE_20170724_1530.zip";
  std::string saida;
  ASSERT_EQ(test::runShell("7z a -tzip -mx=0 " + test::shellQuote((bkp / grande).string()) + " " +
                               test::shellQuote((FPasta / "dados.bin").string()) + " 2>&1",
                           &saida),
            0)
      << saida;
  ASSERT_TRUE(copiar(copia, bkp / grande, std::make_shared<test::TRecordingLog>(),
                     std::make_shared<test::TRecordingAddLogBackup>(), 5));

  const fs::path pastaBackup = FPasta / "volta";
  fs::create_directories(pastaBackup);
  const fs::path volta = pastaBackup / "restauradas";
  for (const std::string& nome : {arquivo, grande}) {
    SCOPED_TRACE(nome);
    const TCopiaRestaurada copiaRestaurada = restaurarCopiaExterna(*copia, nome, pastaBackup);
    const fs::path restaurado = copiaRestaurada.arquivo;
    EXPECT_EQ(restaurado, volta / nome);
    EXPECT_TRUE(copiaRestaurada.conferidaSha256);
    EXPECT_TRUE(test::readFile(restaurado) == test::readFile(bkp / nome));
    EXPECT_EQ(test::runShell("7z t " + test::shellQuote(restaurado.string()) + " 2>&1", &saida), 0) << saida;
  }
  EXPECT_EQ(test::fileNamesIn(volta), (std::set<std::string>{arquivo, grande}));

  // Over an existing file: refused, the file untouched.
  test::writeFile(volta / "BKP_EMPRESA_20170724_1530.zip", "meu");
  try {
    restaurarCopiaExterna(*copia, arquivo, pastaBackup);
    ADD_FAILURE() << "restored over an existing file";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "O arquivo já existe na pasta de backup: " + (volta / arquivo).string());
  }
  EXPECT_EQ(test::readFile(volta / arquivo), "meu");
  struct TCaso {
    std::string nome, erro;
  };
  for (const TCaso& caso :
       {TCaso{"../BKP_EMPRESA_20170724_1530.zip", "o nome não pode conter \"..\""},
        TCaso{"sub/BKP.zip", "o nome não pode conter pastas"},
        TCaso{"BKP\nX.zip", "o nome não pode conter caracteres de controle"}, TCaso{"", "nome vazio"}}) {
    try {
      restaurarCopiaExterna(*copia, caso.nome, pastaBackup);
      ADD_FAILURE() << caso.nome;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "Nome de arquivo inválido: " + caso.erro);
    }
  }
  // A name the store does not hold: its error, and nothing left behind.
  try {
    restaurarCopiaExterna(*copia, "BKP_NAO_EXISTE.zip", pastaBackup);
    ADD_FAILURE() << "restored a missing object";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "o objeto não existe no armazenamento: " + copia->destino.bucket + "/" +
                                         copia->prefixo + "/12345678000199/BKP_NAO_EXISTE.zip");
  }
  EXPECT_EQ(test::fileNamesIn(volta), (std::set<std::string>{arquivo, grande}));
}

// The store keeps as many archives as the backup folder: the oldest object goes once a newer one is copied,
// unless its lock has not expired yet (then it stays and the log says until when).
TEST_F(CopiaExternaCeph, TheStoreKeepsTheCountOfTheFolderAndEveryLockedObject) {
  struct TCaso {
    int diasBloqueio;
    std::size_t objetosNoFim;
    std::string linhaDoMaisAntigo;  // the start of the line about the oldest object
  };
  for (const TCaso& caso : {TCaso{0, 2, "(Info): Cópia externa antiga excluída: "},
                            TCaso{1, 3, "(Info): Cópia externa mantida, travada até "}}) {
    SCOPED_TRACE(caso.diasBloqueio);
    auto copia = configuracao();
    copia->diasBloqueio = caso.diasBloqueio;
    const fs::path bkp = FPasta / ("bkp" + std::to_string(caso.diasBloqueio));
    fs::create_directories(bkp);
    const std::string pastaRemota = copia->prefixo + "/12345678000199/";
    const std::vector<std::string> nomes = {"BKP_E_20170724_1530.zip", "BKP_E_20170725_1530.zip",
                                            "BKP_E_20170726_1530.zip"};
    auto linhas = std::make_shared<test::TRecordingLog>();
    for (const std::string& nome : nomes) {
      test::writeFile(bkp / nome, "arquivo " + nome);
      linhas = std::make_shared<test::TRecordingLog>();
      ASSERT_TRUE(copiar(copia, bkp / nome, linhas, std::make_shared<test::TRecordingAddLogBackup>(), 2))
          << ::testing::PrintToString(linhas->lines());
    }
    const auto l = linhas->lines();
    const auto achada =
        std::find_if(l.begin(), l.end(), [&](const std::string& x) { return x.rfind(caso.linhaDoMaisAntigo, 0) == 0; });
    ASSERT_NE(achada, l.end()) << ::testing::PrintToString(l);
    EXPECT_TRUE(achada->ends_with(FValores["VELTO_S3_BUCKET"] + "/" + pastaRemota + nomes[0])) << *achada;
    std::set<std::string> esperadas;
    for (std::size_t i = nomes.size() - caso.objetosNoFim; i < nomes.size(); ++i)
      esperadas.insert(pastaRemota + nomes[i]);
    EXPECT_EQ(chavesSob(pastaRemota), esperadas);
  }
}

// The parts a cut-off upload left on record in its state file.
int partesRegistradas(const fs::path& arquivoEstado) {
  std::ifstream in(arquivoEstado);
  int linhas = 0;
  for (std::string linha; std::getline(in, linha);) ++linhas;
  return std::max(0, linhas - 5);  // the header, the key, the sizes and the upload id come first
}

// A copy whose process is killed half-way (SIGKILL, as a crash or a `kill -9` of the service) goes on at the
// next try from the parts the store already took: only the rest is sent, the object's bytes are the file's,
// and the state file is gone once it is whole.
TEST_F(CopiaExternaCeph, AnUploadCutOffByAKilledProcessGoesOnFromItsParts) {
  const std::size_t parte = 5 * 1024 * 1024;
  const int partes = 7;
  const fs::path arquivo = FPasta / "BKP_GRANDE_20170724_1530.zip";
  const std::string conteudo = bytesAleatorios((partes - 1) * parte + 123);
  test::writeFile(arquivo, conteudo);
  const fs::path pastaEstado = FPasta / "log";
  fs::create_directories(pastaEstado);
  auto copia = configuracao();
  copia->ambiente.tamanhoParte = parte;
  copia->ambiente.pastaRetomada = pastaEstado;
  const std::string chave = copia->prefixo + "/12345678000199/BKP_GRANDE_20170724_1530.zip";
  const fs::path arquivoEstado = pastaEstado / nomeArquivoRetomada(copia->destino.bucket, chave);

  const pid_t filho = fork();
  ASSERT_NE(filho, -1);
  if (filho == 0) {
    copiar(copia, arquivo, std::make_shared<test::TRecordingLog>(), std::make_shared<test::TRecordingAddLogBackup>());
    _exit(0);
  }
  // Killed once the store has taken two parts.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int estadoFilho = 0;
  while (partesRegistradas(arquivoEstado) < 2 && std::chrono::steady_clock::now() < limite &&
         waitpid(filho, &estadoFilho, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(filho, SIGKILL);
  waitpid(filho, &estadoFilho, 0);
  ASSERT_TRUE(WIFSIGNALED(estadoFilho)) << "the copy ended before it was killed";
  const int jaEnviadas = partesRegistradas(arquivoEstado);
  ASSERT_GE(jaEnviadas, 2);
  ASSERT_LT(jaEnviadas, partes);
  std::string saida;
  EXPECT_NE(
      aws("s3api head-object --bucket " + FValores["VELTO_S3_BUCKET"] + " --key " + test::shellQuote(chave), &saida), 0)
      << "the object exists before the upload is complete: " << saida;

  auto linhas = std::make_shared<test::TRecordingLog>();
  ASSERT_TRUE(copiar(copia, arquivo, linhas, std::make_shared<test::TRecordingAddLogBackup>()))
      << ::testing::PrintToString(linhas->lines());
  EXPECT_EQ(linhas->lines().at(1), "(Info): Cópia externa concluída: " + FValores["VELTO_S3_BUCKET"] + "/" + chave +
                                       " (" + std::to_string(partes) + " partes, " + std::to_string(jaEnviadas) +
                                       " já enviadas por uma tentativa anterior)");
  EXPECT_TRUE(objeto(chave) == conteudo);
  EXPECT_FALSE(fs::exists(arquivoEstado));
  // What a try left for this key at another size is not taken for its upload: once the object is gone from
  // the listing (a delete marker over it), the next copy drops it and sends every part.
  ASSERT_EQ(
      aws("s3api delete-object --bucket " + FValores["VELTO_S3_BUCKET"] + " --key " + test::shellQuote(chave), &saida),
      0)
      << saida;
  test::writeFile(arquivoEstado, "velto-envio-em-partes 1\nchave " + chave + "\ntamanho 1\nparte " +
                                     std::to_string(parte) + "\nupload inexistente\n1 \"x\"\n");
  linhas = std::make_shared<test::TRecordingLog>();
  ASSERT_TRUE(copiar(copia, arquivo, linhas, std::make_shared<test::TRecordingAddLogBackup>()))
      << ::testing::PrintToString(linhas->lines());
  EXPECT_EQ(linhas->lines().at(1), "(Info): Envio em partes interrompido descartado (o arquivo mudou de tamanho): " +
                                       FValores["VELTO_S3_BUCKET"] + "/" + chave);
  EXPECT_EQ(linhas->lines().at(2), "(Info): Cópia externa concluída: " + FValores["VELTO_S3_BUCKET"] + "/" + chave +
                                       " (" + std::to_string(partes) + " partes)");
  EXPECT_TRUE(objeto(chave) == conteudo);
  EXPECT_FALSE(fs::exists(arquivoEstado));
}

// A store that forgot the upload (aborted, or expired by a rule of the bucket) gets it again from the start.
TEST_F(CopiaExternaCeph, AnUploadTheStoreNoLongerKnowsStartsOver) {
  const std::size_t parte = 5 * 1024 * 1024;
  const fs::path arquivo = FPasta / "BKP_ESQUECIDO.zip";
  const std::string conteudo = bytesAleatorios(parte + 7);
  test::writeFile(arquivo, conteudo);
  auto copia = configuracao();
  copia->ambiente.tamanhoParte = parte;
  copia->ambiente.pastaRetomada = FPasta.path();
  const std::string chave = copia->prefixo + "/12345678000199/BKP_ESQUECIDO.zip";
  const fs::path arquivoEstado = FPasta / nomeArquivoRetomada(copia->destino.bucket, chave);
  test::writeFile(arquivoEstado, "velto-envio-em-partes 1\nchave " + chave + "\ntamanho " +
                                     std::to_string(conteudo.size()) + "\nparte " + std::to_string(parte) +
                                     "\nupload 2~inexistente\n1 \"d41d8cd98f00b204e9800998ecf8427e\"\n");
  auto linhas = std::make_shared<test::TRecordingLog>();
  ASSERT_TRUE(copiar(copia, arquivo, linhas, std::make_shared<test::TRecordingAddLogBackup>()))
      << ::testing::PrintToString(linhas->lines());
  EXPECT_EQ(linhas->lines().at(1),
            "(Info): Cópia externa concluída: " + FValores["VELTO_S3_BUCKET"] + "/" + chave + " (2 partes)");
  EXPECT_TRUE(objeto(chave) == conteudo);
  EXPECT_FALSE(fs::exists(arquivoEstado));
}

// The state file of an upload in parts, as the client writes it.
std::string estadoEnvio(const std::string& chave, std::uint64_t tamanho, std::uint64_t parte,
                        const std::string& uploadId) {
  return "velto-envio-em-partes 1\nchave " + chave + "\ntamanho " + std::to_string(tamanho) + "\nparte " +
         std::to_string(parte) + "\nupload " + uploadId + "\n";
}

// An upload cut off midway that can no longer serve is dropped by the next copy of its job's kind, aborted on
// the store and its state file removed: its object is whole on the store (a kill after the last part), its
// archive is gone from the backup folder (retention with `quantidade` 1), or its archive changed size. The
// uploads of another job's kind, or of another bucket, are left alone.
TEST_F(CopiaExternaCeph, AStaleResumptionIsDroppedWithItsUploadOnTheStore) {
  const std::uint64_t parte = 5 * 1024 * 1024;
  auto copia = configuracao();
  copia->ambiente.tamanhoParte = parte;
  const fs::path pastaEstado = FPasta / "log";
  fs::create_directories(pastaEstado);
  copia->ambiente.pastaRetomada = pastaEstado;
  const fs::path bkp = FPasta / "bkp";
  fs::create_directories(bkp);
  const std::string pastaRemota = copia->prefixo + "/12345678000199/";
  const std::string bucket = FValores["VELTO_S3_BUCKET"];
  // An upload begun on the store and never finished, as a killed copy leaves it.
  const auto iniciarEnvio = [&](const std::string& chave) {
    std::string saida;
    EXPECT_EQ(aws("s3api create-multipart-upload --bucket " + bucket + " --key " + test::shellQuote(chave) +
                      " --query UploadId --output text",
                  &saida),
              0)
        << saida;
    return std::string(texto::trim(saida));
  };
  const auto enviosNoArmazenamento = [&] {
    std::string saida;
    EXPECT_EQ(aws("s3api list-multipart-uploads --bucket " + bucket + " --prefix " + test::shellQuote(pastaRemota) +
                      " --query 'Uploads[].UploadId' --output text",
                  &saida),
              0)
        << saida;
    std::set<std::string> ids;
    std::istringstream in(saida);
    for (std::string id; in >> id;)
      if (id != "None") ids.insert(id);
    return ids;
  };

  // Whole on the store: sent before, its state file left by a kill after the last part.
  const std::string inteiro = "BKP_E_20170722_1530.zip";
  test::writeFile(bkp / inteiro, "inteiro");
  ASSERT_TRUE(copiar(copia, bkp / inteiro, std::make_shared<test::TRecordingLog>(),
                     std::make_shared<test::TRecordingAddLogBackup>(), 5));
  // Gone from the folder, and changed size.
  const std::string sumido = "BKP_E_20170720_1530.zip";
  const std::string mudado = "BKP_E_20170721_1530.zip";
  test::writeFile(bkp / mudado, "agora maior");
  // Left alone: another job's kind, and another bucket's upload under a name of its own.
  const std::string outroTipo = "OUTRO_E_20170720_1530.zip";
  struct TCaso {
    std::string nome;
    std::uint64_t tamanho;
    std::string motivo;  // empty: kept
    std::string bucketDoNome;
  };
  const std::vector<TCaso> casos = {
      {inteiro, 7, "o objeto já está completo no armazenamento", bucket},
      {sumido, 6 * 1024 * 1024, "o arquivo não está mais na pasta de backup", bucket},
      {mudado, 6 * 1024 * 1024, "o arquivo mudou de tamanho", bucket},
      {outroTipo, 6 * 1024 * 1024, "", bucket},
      {"BKP_E_20170719_1530.zip", 6 * 1024 * 1024, "", "outro-bucket"},
  };
  std::map<std::string, std::string> ids;
  for (const TCaso& caso : casos) {
    ids[caso.nome] = iniciarEnvio(pastaRemota + caso.nome);
    test::writeFile(pastaEstado / nomeArquivoRetomada(caso.bucketDoNome, pastaRemota + caso.nome),
                    estadoEnvio(pastaRemota + caso.nome, caso.tamanho, parte, ids[caso.nome]));
  }
  ASSERT_EQ(enviosNoArmazenamento().size(), casos.size());

  // The next pass, with an archive of its own.
  const std::string novo = "BKP_E_20170724_1530.zip";
  test::writeFile(bkp / novo, "novo");
  auto linhas = std::make_shared<test::TRecordingLog>();
  ASSERT_TRUE(copiar(copia, bkp / novo, linhas, std::make_shared<test::TRecordingAddLogBackup>(), 5))
      << ::testing::PrintToString(linhas->lines());
  const auto l = linhas->lines();
  std::set<std::string> restantes;
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const fs::path estado = pastaEstado / nomeArquivoRetomada(caso.bucketDoNome, pastaRemota + caso.nome);
    const std::string linha = "(Info): Envio em partes interrompido descartado (" + caso.motivo + "): " + bucket + "/" +
                              pastaRemota + caso.nome;
    EXPECT_EQ(std::count(l.begin(), l.end(), linha), caso.motivo.empty() ? 0 : 1) << ::testing::PrintToString(l);
    EXPECT_EQ(fs::exists(estado), caso.motivo.empty());
    if (caso.motivo.empty()) restantes.insert(ids[caso.nome]);
  }
  EXPECT_EQ(enviosNoArmazenamento(), restantes);
  for (const std::string& id : restantes) {
    const auto caso = std::find_if(ids.begin(), ids.end(), [&](const auto& par) { return par.second == id; });
    aws("s3api abort-multipart-upload --bucket " + bucket + " --key " + test::shellQuote(pastaRemota + caso->first) +
        " --upload-id " + test::shellQuote(id));
  }
}

// A state file that is no regular file, or one far too large, is never read (a FIFO would hold the copy for
// good, a device never ends): the upload starts afresh, arrives whole, and its own state takes that place.
TEST_F(CopiaExternaCeph, AResumptionFileThatIsNoRegularFileIsNeverRead) {
  const std::size_t parte = 5 * 1024 * 1024;
  const fs::path arquivo = FPasta / "BKP_ESTRANHO.zip";
  const std::string conteudo = bytesAleatorios(parte + 11);
  test::writeFile(arquivo, conteudo);
  struct TCaso {
    std::string nome;
    std::function<void(const fs::path&)> criar;
  };
  const std::vector<TCaso> casos = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a line of 3 MB", [](const fs::path& p) { test::writeFile(p, std::string(3 * 1024 * 1024, 'v')); }},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    auto copia = configuracao();
    copia->ambiente.tamanhoParte = parte;
    const fs::path pastaEstado = FPasta / test::randomName();
    fs::create_directories(pastaEstado);
    copia->ambiente.pastaRetomada = pastaEstado;
    const std::string chave = copia->prefixo + "/12345678000199/BKP_ESTRANHO.zip";
    const fs::path arquivoEstado = pastaEstado / nomeArquivoRetomada(copia->destino.bucket, chave);
    caso.criar(arquivoEstado);
    // In a process of its own, ended if it hangs.
    const pid_t filho = fork();
    ASSERT_NE(filho, -1);
    if (filho == 0) {
      const bool ok = copiar(copia, arquivo, std::make_shared<test::TRecordingLog>(),
                             std::make_shared<test::TRecordingAddLogBackup>());
      _exit(ok ? 0 : 1);
    }
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    int estadoFilho = 0;
    while (waitpid(filho, &estadoFilho, WNOHANG) == 0 && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (kill(filho, SIGKILL) == 0) waitpid(filho, &estadoFilho, 0);
    ASSERT_TRUE(WIFEXITED(estadoFilho)) << "the copy hung";
    EXPECT_EQ(WEXITSTATUS(estadoFilho), 0);
    EXPECT_TRUE(objeto(chave) == conteudo);
    EXPECT_FALSE(fs::exists(fs::symlink_status(arquivoEstado)));
  }
}

// With a proxy configured, the local store on 127.0.0.1 is reached directly: the copy arrives whole and the
// proxy sees no request.
TEST_F(CopiaExternaCeph, AStoreOnThisMachineIsReachedWithoutTheProxy) {
  test::TTinyproxy proxy;
  auto copia = configuracao();
  copia->destino.proxyAtivo = true;
  copia->destino.proxyHostName = "127.0.0.1";
  copia->destino.proxyPort = proxy.port();
  const fs::path arquivo = FPasta / "BKP_DIRETO.zip";
  test::writeFile(arquivo, "sem proxy");
  auto linhas = std::make_shared<test::TRecordingLog>();
  ASSERT_TRUE(copiar(copia, arquivo, linhas, std::make_shared<test::TRecordingAddLogBackup>()))
      << ::testing::PrintToString(linhas->lines()) << proxy.log();
  EXPECT_EQ(objeto(copia->prefixo + "/12345678000199/BKP_DIRETO.zip"), "sem proxy");
  EXPECT_EQ(proxy.log().find("Request"), std::string::npos) << proxy.log();
}

// An object written with a lock period cannot be deleted, nor its version replaced, with the very keys
// that wrote it; a delete without a version only hides it behind a marker.
TEST_F(CopiaExternaCeph, ALockedObjectCannotBeDeletedWithTheServicesKeys) {
  const fs::path arquivo = FPasta / "BKP_TRAVADO.zip";
  test::writeFile(arquivo, "conteúdo travado");
  auto copia = configuracao();
  copia->diasBloqueio = 1;
  auto linhas = std::make_shared<test::TRecordingLog>();
  auto relatorios = std::make_shared<test::TRecordingAddLogBackup>();
  ASSERT_TRUE(copiar(copia, arquivo, linhas, relatorios)) << ::testing::PrintToString(linhas->lines());
  const std::string chave = copia->prefixo + "/12345678000199/BKP_TRAVADO.zip";

  const std::string cabecalho = cabecalhoObjeto(chave);
  EXPECT_NE(cabecalho.find("\"ObjectLockMode\": \"COMPLIANCE\""), std::string::npos) << cabecalho;
  const std::size_t inicioVersao = cabecalho.find("\"VersionId\": \"");
  ASSERT_NE(inicioVersao, std::string::npos) << cabecalho;
  const std::size_t inicio = inicioVersao + 14;
  const std::string versao = cabecalho.substr(inicio, cabecalho.find('"', inicio) - inicio);

  std::string saida;
  EXPECT_NE(aws("s3api delete-object --bucket " + FValores["VELTO_S3_BUCKET"] + " --key " + test::shellQuote(chave) +
                    " --version-id " + test::shellQuote(versao),
                &saida),
            0);
  EXPECT_NE(saida.find("AccessDenied"), std::string::npos) << saida;
  TClienteS3 cliente(destino());
  try {
    cliente.excluirObjeto(chave, versao);
    ADD_FAILURE() << "a versão travada foi excluída";
  } catch (const EErroS3& e) {
    EXPECT_EQ(e.codigoHttp(), 403) << e.what();
  }
  EXPECT_EQ(objeto(chave), "conteúdo travado");
}

// Wrong keys and a missing bucket: the copy fails with a line that says which, never the secret key.
TEST_F(CopiaExternaCeph, WrongKeysAndAMissingBucketGiveClearErrors) {
  const fs::path arquivo = FPasta / "BKP_E.zip";
  test::writeFile(arquivo, "conteúdo");
  struct TCaso {
    std::string nome;
    std::function<void(TDestinoS3&)> alterar;
    std::string erro;
  };
  const std::vector<TCaso> casos = {
      {"chave de acesso desconhecida", [](TDestinoS3& d) { d.chaveAcesso = "VTDESCONHECIDA"; },
       "(Erro): Erro: Acesso ao bucket recusado pelo armazenamento (HTTP 403 InvalidAccessKeyId): a chave de acesso "
       "não é "
       "conhecida pelo armazenamento"},
      {"chave secreta errada", [](TDestinoS3& d) { d.chaveSecreta += "x"; },
       "(Erro): Erro: Acesso ao bucket recusado pelo armazenamento (HTTP 403 SignatureDoesNotMatch): a chave secreta "
       "não confere "
       "com a chave de acesso"},
      {"bucket ausente", [](TDestinoS3& d) { d.bucket = "velto-nao-existe"; },
       "(Erro): Erro: Acesso ao bucket recusado pelo armazenamento (HTTP 404 NoSuchBucket): o bucket "
       "\"velto-nao-existe\" não "
       "existe"},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    auto copia = configuracao();
    caso.alterar(copia->destino);
    auto linhas = std::make_shared<test::TRecordingLog>();
    auto relatorios = std::make_shared<test::TRecordingAddLogBackup>();
    EXPECT_FALSE(copiar(copia, arquivo, linhas, relatorios));
    EXPECT_EQ(linhas->consumirTodas(), (std::vector<std::string>{"(Info): Copiando para o armazenamento externo",
                                                                 "(Erro): Falha na cópia externa", caso.erro}));
    EXPECT_EQ(relatorios->reports(),
              (std::vector<std::string>{"COPIA_START|Copiando para o armazenamento externo: h:banco",
                                        "COPIA_FAIL|Falha na cópia externa: h:banco"}));
  }
}

TEST_F(CopiaExternaCeph, TellsABucketWithObjectLockFromOneWithout) {
  TClienteS3 comBloqueio(destino());
  EXPECT_TRUE(comBloqueio.bucketComBloqueio());
  TDestinoS3 d = destino();
  d.bucket = FValores["VELTO_S3_BUCKET_SEM_BLOQUEIO"];
  TClienteS3 semBloqueio(d);
  EXPECT_FALSE(semBloqueio.bucketComBloqueio());
}

// A prefix that would put the objects elsewhere than under itself (another bucket, through "..") is refused;
// one "/" at its end is not an empty segment.
TEST(CopiaExterna, APrefixThatLeavesItsPlaceIsRefused) {
  struct TCaso {
    std::string prefixo, erro;
  };
  const std::vector<TCaso> casos = {
      {"", ""},
      {"velto/backups", ""},
      {"velto/backups/", ""},
      {" copias ", ""},
      {"a.b/..c/c..", ""},
      {"../velto-outro/x", "o prefixo não pode conter o segmento \"..\""},
      {"velto/../x", "o prefixo não pode conter o segmento \"..\""},
      {"velto/..", "o prefixo não pode conter o segmento \"..\""},
      {"/velto", "o prefixo não pode começar com \"/\""},
      {"velto//x", "o prefixo não pode ter segmentos vazios (\"//\")"},
      {"velto//", "o prefixo não pode ter segmentos vazios (\"//\")"},
      {"velto\nx", "o prefixo não pode conter caracteres de controle"},
      {std::string("velto\x7f"), "o prefixo não pode conter caracteres de controle"},
  };
  for (const TCaso& caso : casos) EXPECT_EQ(prefixoInvalido(caso.prefixo), caso.erro) << caso.prefixo;
}

// The lock's date is exact for any count of days, also past what a clock of nanoseconds holds.
TEST(CopiaExterna, TheLockDateHoldsForCenturies) {
  TConfiguracaoCopiaExterna c;
  c.relogio = [] { return std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + std::chrono::hours(2); };
  EXPECT_FALSE(bloqueioDasCopias(c));
  c.diasBloqueio = 1;
  EXPECT_EQ(instanteIsoUtc(*bloqueioDasCopias(c)), "2026-12-16T02:00:00Z");
  c.diasBloqueio = 100000;
  EXPECT_EQ(instanteIsoUtc(*bloqueioDasCopias(c)), "2300-09-30T02:00:00Z");
}

// The record of what was sent: one line per object, the newest record of an object wins, a forgotten one
// is gone, and a file that is no record is taken for none.
TEST(CopiaExterna, TheRecordOfTheCopiesKeepsEachObjectsLastUpload) {
  test::TTempDir pasta;
  const fs::path arquivo = pasta / kNomeRegistroCopias;
  EXPECT_FALSE(copiaRegistrada(arquivo, "b/k"));
  const std::string sha1(64, 'a');
  const std::string sha2(64, 'b');
  registrarCopia(arquivo, {"b/p/12/BKP_E 1.zip", sha1, 10, "v1"});
  registrarCopia(arquivo, {"b/p/12/BKP_F.zip", sha1, 11, ""});
  registrarCopia(arquivo, {"b/p/12/BKP_E 1.zip", sha2, 12, "v2"});
  const auto e = copiaRegistrada(arquivo, "b/p/12/BKP_E 1.zip");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->sha256, sha2);
  EXPECT_EQ(e->tamanho, 12u);
  EXPECT_EQ(e->versao, "v2");
  const auto f = copiaRegistrada(arquivo, "b/p/12/BKP_F.zip");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->versao, "");
  esquecerCopia(arquivo, "b/p/12/BKP_F.zip");
  EXPECT_FALSE(copiaRegistrada(arquivo, "b/p/12/BKP_F.zip"));
  EXPECT_TRUE(copiaRegistrada(arquivo, "b/p/12/BKP_E 1.zip"));
  test::writeFile(arquivo, "outra coisa\n" + sha1 + " 10 v1 b/k\n");
  EXPECT_FALSE(copiaRegistrada(arquivo, "b/k"));
}

// A zip archive 7z accepts, of random bytes, at `arquivo`.
void criarZip(const fs::path& arquivo, const fs::path& pasta, std::size_t tamanho, std::size_t semente) {
  test::writeFile(pasta / "dados.bin", bytesAleatorios(tamanho + semente));
  std::string saida;
  fs::remove(arquivo);
  ASSERT_EQ(test::runShell("7z a -tzip -mx=0 " + test::shellQuote(arquivo.string()) + " " +
                               test::shellQuote((pasta / "dados.bin").string()) + " 2>&1",
                           &saida),
            0)
      << saida;
}

// What happens to the object on the store after the service sent it, by the very keys it uses.
struct TMudanca {
  std::string nome;
  // awscli's arguments for it: the key and a file of other content are filled in
  std::function<std::string(const std::string& bucket, const std::string& chave, const fs::path& outro)> aws;
  bool esquecerRegistro = false;  // the service's record lost too
};

// RESTORE-COPY brings back the version the service sent, proven by the SHA-256 recorded at the upload,
// whatever came after it on the store with the service's own keys: a replacement of the same size, a
// shorter one, one carrying the original's digest as its metadata, a delete marker. 7z accepts what comes
// back; retention never lists it.
TEST_F(CopiaExternaCeph, RestoreCopyFetchesTheVersionTheServiceSentWhateverCameAfterIt) {
  const std::vector<TMudanca> mudancas = {
      {"same size",
       [](const std::string& b, const std::string& k, const fs::path& outro) {
         return "put-object --bucket " + b + " --key " + test::shellQuote(k) + " --body " +
                test::shellQuote(outro.string());
       }},
      {"shorter",
       [](const std::string& b, const std::string& k, const fs::path&) {
         return "put-object --bucket " + b + " --key " + test::shellQuote(k) + " --body /etc/hostname";
       }},
      {"its digest forged, the record lost",
       [](const std::string& b, const std::string& k, const fs::path& outro) {
         return "put-object --bucket " + b + " --key " + test::shellQuote(k) + " --body " +
                test::shellQuote(outro.string()) + " --metadata sha256=FORJADO";
       },
       true},
      {"delete marker",
       [](const std::string& b, const std::string& k, const fs::path&) {
         return "delete-object --bucket " + b + " --key " + test::shellQuote(k);
       }},
  };
  for (const TMudanca& mudanca : mudancas) {
    SCOPED_TRACE(mudanca.nome);
    auto copia = configuracao();
    copia->diasBloqueio = 1;
    const fs::path bkp = FPasta / test::randomName();
    fs::create_directories(bkp / "log");
    copia->arquivoRegistro = bkp / "log" / kNomeRegistroCopias;
    const std::string nome = "BKP_E_20170724_1530.zip";
    criarZip(bkp / nome, FPasta.path(), 200'000, 0);
    const std::string original = test::readFile(bkp / nome);
    ASSERT_TRUE(copiar(copia, bkp / nome, std::make_shared<test::TRecordingLog>(),
                       std::make_shared<test::TRecordingAddLogBackup>()));
    const std::string chave = copia->prefixo + "/12345678000199/" + nome;
    EXPECT_NE(cabecalhoObjeto(chave).find("\"sha256\": \"" + sha256DoArquivo(bkp / nome) + "\""), std::string::npos);
    ASSERT_TRUE(copiaRegistrada(copia->arquivoRegistro, copia->destino.bucket + "/" + chave));
    // Another archive of the same size, which 7z takes as well.
    criarZip(FPasta / "outro.zip", FPasta.path(), 200'000 - 7, 7);
    ASSERT_EQ(fs::file_size(FPasta / "outro.zip"), original.size());
    std::string saida;
    ASSERT_EQ(aws("s3api " + mudanca.aws(copia->destino.bucket, chave, FPasta / "outro.zip"), &saida), 0) << saida;
    if (mudanca.esquecerRegistro) fs::remove(copia->arquivoRegistro);

    const TCopiaRestaurada restaurada = restaurarCopiaExterna(*copia, nome, bkp);
    EXPECT_EQ(restaurada.arquivo, bkp / "restauradas" / nome);
    EXPECT_TRUE(restaurada.conferidaSha256);
    EXPECT_TRUE(test::readFile(restaurada.arquivo) == original);
    EXPECT_EQ(test::runShell("7z t " + test::shellQuote(restaurada.arquivo.string()) + " 2>&1", &saida), 0) << saida;
    EXPECT_EQ(fs::status(restaurada.arquivo).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::fileNamesIn(bkp / "restauradas"), std::set<std::string>{nome});
    // The folder retention lists holds only what the pass made.
    EXPECT_EQ(listarArquivos(bkp, "BKP_*.zip").size(), 1u);
  }
}

// Where no version on the store holds what the service sent (a bucket without versions nor lock), a
// replacement is refused with the reason, and nothing is left behind.
TEST_F(CopiaExternaCeph, RestoreCopyRefusesAReplacedOrShortenedObject) {
  struct TCaso {
    std::string nome;
    bool mesmoTamanho;
    std::string erro;
  };
  const std::string nome = "BKP_E_20170724_1530.zip";
  criarZip(FPasta / "original.zip", FPasta.path(), 100'000, 0);
  criarZip(FPasta / "outro.zip", FPasta.path(), 100'000 - 3, 3);
  const std::uint64_t tamanho = fs::file_size(FPasta / "original.zip");
  for (const TCaso& caso :
       {TCaso{"same size", true,
              "O arquivo baixado não confere com o SHA-256 registrado no envio: o objeto foi substituído no "
              "armazenamento"},
        TCaso{"shorter", false,
              "O arquivo baixado tem 8 bytes; o envio registrou " + std::to_string(tamanho) +
                  ": o objeto foi encurtado ou substituído no armazenamento"}}) {
    SCOPED_TRACE(caso.nome);
    auto copia = configuracao();
    copia->destino.bucket = FValores["VELTO_S3_BUCKET_SEM_BLOQUEIO"];
    const fs::path bkp = FPasta / test::randomName();
    fs::create_directories(bkp);
    copia->arquivoRegistro = bkp / kNomeRegistroCopias;
    fs::copy_file(FPasta / "original.zip", bkp / nome);
    ASSERT_TRUE(copiar(copia, bkp / nome, std::make_shared<test::TRecordingLog>(),
                       std::make_shared<test::TRecordingAddLogBackup>()));
    const std::string chave = copia->prefixo + "/12345678000199/" + nome;
    ASSERT_TRUE(copiaRegistrada(copia->arquivoRegistro, copia->destino.bucket + "/" + chave));
    test::writeFile(FPasta / "curto", "abcdefgh");
    std::string saida;
    const std::string bucket = " --bucket " + copia->destino.bucket + " --key " + test::shellQuote(chave);
    ASSERT_EQ(aws("s3api put-object" + bucket + " --body " +
                      test::shellQuote((caso.mesmoTamanho ? FPasta / "outro.zip" : FPasta / "curto").string()),
                  &saida),
              0)
        << saida;
    try {
      restaurarCopiaExterna(*copia, nome, bkp);
      ADD_FAILURE() << "a replaced object was restored";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), caso.erro);
    }
    EXPECT_TRUE(test::fileNamesIn(bkp / "restauradas").empty());
  }
}

// The pass's catch-up holds the store to what was sent, not to a name and a size: an archive replaced on
// the store by other bytes of its size goes again.
TEST_F(CopiaExternaCeph, TheCatchUpSendsAgainAnArchiveReplacedOnTheStore) {
  auto copia = configuracao();
  const fs::path bkp = FPasta / "bkp";
  fs::create_directories(bkp);
  copia->arquivoRegistro = bkp / kNomeRegistroCopias;
  const std::string pastaRemota = copia->prefixo + "/12345678000199/";
  const std::string antigo = "BKP_E_20170724_1530.zip";
  const std::string novo = "BKP_E_20170725_1530.zip";
  test::writeFile(bkp / antigo, "arquivo antigo");
  ASSERT_TRUE(copiar(copia, bkp / antigo, std::make_shared<test::TRecordingLog>(),
                     std::make_shared<test::TRecordingAddLogBackup>(), 2));
  test::writeFile(FPasta / "troca", "arquivo trocad");
  std::string saida;
  ASSERT_EQ(aws("s3api put-object --bucket " + copia->destino.bucket + " --key " +
                    test::shellQuote(pastaRemota + antigo) + " --body " + test::shellQuote((FPasta / "troca").string()),
                &saida),
            0)
      << saida;
  test::writeFile(bkp / novo, "arquivo novo");
  auto linhas = std::make_shared<test::TRecordingLog>();
  ASSERT_TRUE(copiar(copia, bkp / novo, linhas, std::make_shared<test::TRecordingAddLogBackup>(), 2));
  const std::string concluida = "(Info): Cópia externa concluída: " + copia->destino.bucket + "/" + pastaRemota;
  EXPECT_EQ(linhas->lines(), (std::vector<std::string>{"(Info): Copiando para o armazenamento externo",
                                                       concluida + antigo, concluida + novo}));
  EXPECT_EQ(objeto(pastaRemota + antigo), "arquivo antigo");
  // Once it is back, the next pass leaves it alone.
  linhas = std::make_shared<test::TRecordingLog>();
  ASSERT_TRUE(copiar(copia, bkp / novo, linhas, std::make_shared<test::TRecordingAddLogBackup>(), 2));
  EXPECT_EQ(linhas->lines(), (std::vector<std::string>{"(Info): Copiando para o armazenamento externo"}));
}

// RESTORE-COPY writes a new private file and gives it its name without ever going through a link: a link
// planted as the temporary name is replaced, not followed; one planted as the final name, or as the folder,
// stops it; the file a link pointed to stays as it was. A backup folder that does not exist is named so.
TEST_F(CopiaExternaCeph, RestoreCopyNeverFollowsNorReplacesALink) {
  auto copia = configuracao();
  const fs::path bkp = FPasta / "bkp";
  fs::create_directories(bkp / "restauradas");
  const std::string nome = "BKP_E_20170724_1530.zip";
  test::writeFile(bkp / nome, "o arquivo");
  ASSERT_TRUE(copiar(copia, bkp / nome, std::make_shared<test::TRecordingLog>(),
                     std::make_shared<test::TRecordingAddLogBackup>()));
  const fs::path vitima = FPasta / "vitima";
  test::writeFile(vitima, "intocado");
  const fs::path restaurado = bkp / "restauradas" / nome;

  fs::create_symlink(vitima, bkp / "restauradas" / (nome + ".parcial"));
  EXPECT_EQ(restaurarCopiaExterna(*copia, nome, bkp).arquivo, restaurado);
  EXPECT_EQ(fs::symlink_status(restaurado).type(), fs::file_type::regular);
  EXPECT_EQ(test::readFile(restaurado), "o arquivo");
  EXPECT_EQ(test::readFile(vitima), "intocado");
  EXPECT_EQ(test::fileNamesIn(bkp / "restauradas"), std::set<std::string>{nome});

  fs::remove(restaurado);
  fs::create_symlink(vitima, restaurado);
  struct TCaso {
    std::string nome;
    fs::path pasta;
    std::string erro;
  };
  const fs::path outra = FPasta / "outra";
  fs::create_directories(outra / "b");
  fs::create_directory_symlink(outra, outra / "b" / "restauradas");
  for (const TCaso& caso : {
           TCaso{"a link as the final name", bkp, "O arquivo já existe na pasta de backup: " + restaurado.string()},
           TCaso{"a link as the folder", outra / "b",
                 "A pasta das cópias restauradas não é uma pasta (link): " + (outra / "b" / "restauradas").string()},
           TCaso{"no backup folder", FPasta / "nao-existe",
                 "A pasta de backup não existe: " + (FPasta / "nao-existe").string()},
       }) {
    SCOPED_TRACE(caso.nome);
    try {
      restaurarCopiaExterna(*copia, nome, caso.pasta);
      ADD_FAILURE() << "restored";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), caso.erro);
    }
  }
  EXPECT_EQ(test::readFile(vitima), "intocado");
  EXPECT_EQ(fs::symlink_status(restaurado).type(), fs::file_type::symlink);
  EXPECT_EQ(test::fileNamesIn(outra), std::set<std::string>{"b"});
  EXPECT_FALSE(fs::exists(FPasta / "nao-existe"));
}

// A prefix that climbs out of itself sends nothing, and the log says why; a lock asked of a bucket without
// Object Lock names that as the cause.
TEST_F(CopiaExternaCeph, TheLogSaysWhyACopyCannotGoWhereItIsConfigured) {
  const fs::path arquivo = FPasta / "BKP_E.zip";
  test::writeFile(arquivo, "conteúdo");
  const std::string fuga = "velto-" + test::randomName();
  struct TCaso {
    std::string nome;
    std::string prefixo;
    int diasBloqueio;
    std::string erro;
  };
  const std::string semBloqueio = FValores["VELTO_S3_BUCKET_SEM_BLOQUEIO"];
  for (const TCaso& caso :
       {TCaso{"..", "../" + semBloqueio + "/" + fuga, 0,
              "(Erro): Erro: prefixo inválido em backupTool/copiaExterna: o prefixo não pode conter o segmento "
              "\"..\" (nada foi enviado)"},
        TCaso{"no Object Lock", "testes/" + fuga, 1,
              "(Erro): Erro: Envio recusado pelo armazenamento (HTTP 400 InvalidRequest): o bucket \"" + semBloqueio +
                  "\" não tem Object Lock, que diasBloqueio 1 pede: use um bucket criado com Object Lock ou "
                  "diasBloqueio 0"}}) {
    SCOPED_TRACE(caso.nome);
    auto copia = configuracao();
    copia->prefixo = caso.prefixo;
    copia->diasBloqueio = caso.diasBloqueio;
    if (caso.diasBloqueio > 0) copia->destino.bucket = semBloqueio;
    auto linhas = std::make_shared<test::TRecordingLog>();
    EXPECT_FALSE(copiar(copia, arquivo, linhas, std::make_shared<test::TRecordingAddLogBackup>()));
    EXPECT_EQ(linhas->consumirTodas(), (std::vector<std::string>{"(Info): Copiando para o armazenamento externo",
                                                                 "(Erro): Falha na cópia externa", caso.erro}));
  }
  std::string saida;
  aws("s3api list-object-versions --bucket " + semBloqueio + " --prefix " + fuga, &saida);
  EXPECT_EQ(saida.find(fuga), std::string::npos) << saida;
}

}  // namespace
