// The state of the passes: what a follower of a pass records from the job's own lines and gbak's output,
// the JSON file it keeps, the schedule's promises and the STATUS table made of them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/VeltoCopiaExternaConf.h"
#include "platform/Arquivos.h"
#include "service/AcompanhamentoPassagem.h"
#include "service/AgendaBackups.h"
#include "service/ComandosOperador.h"
#include "service/EstadoBackups.h"
#include "service/ServicoTestSupport.h"
#include "service/TravaInstancia.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;

class TExibicaoGravada final : public IExibicaoPassagem {
 public:
  void linha(const std::string& m) override { linhas.push_back(m); }
  void progresso(const TProgressoPassagem& p) override { textos.push_back(p.texto()); }
  std::vector<std::string> linhas;
  std::vector<std::string> textos;
};

// A follower with a clock the test moves one minute per reading, two tables in every database.
struct TPassagemSimulada {
  explicit TPassagemSimulada(const fs::path& arquivo, TDataHora inicio = momento(1, 2, 0)) : FAgora(inicio) {
    TAmbienteAcompanhamento ambiente;
    ambiente.relogio = [this] { return FAgora += std::chrono::minutes(1); };
    ambiente.contarTabelas = [](const std::string&) { return std::optional<size_t>(2); };
    acompanhamento = std::make_shared<TAcompanhamentoPassagem>(arquivo, "servico", exibicao, nullptr, ambiente);
  }
  // One database's job: its log lines in order; "gbak" stands for the backup's verbose output.
  void banco(const std::string& especificacao, const std::vector<std::string>& linhas, const fs::path& pasta,
             const std::string& erro = "") {
    acompanhamento->inicioBanco(1, 1, especificacao, arquivos);
    for (const std::string& l : linhas) {
      if (l == "gbak") {
        acompanhamento->saidaFerramenta("gbak:    writing data for table A\ngbak:1 records wri");
        acompanhamento->saidaFerramenta("tten\ngbak:    writing data for table B\ngbak:0 records written\n");
        continue;
      }
      const bool erroLinha = l.rfind("Erro: ", 0) == 0 || l.rfind("Falha", 0) == 0;
      if (l == "Backup finalizado") {
        writeFile(pasta / "BK_X_20240101_0200.FBK", std::string(1000, 'b'));
        // As the job lists them, right after a good backup.
        arquivos->insert(arquivos->end(), {pasta / "BK_X_20240101_0200.FBK", pasta / "BK_X_20240101_0200.zip",
                                           pasta / "BK_X_20240101_0200.log"});
      }
      if (l == "Compactação concluída") writeFile(pasta / "BK_X_20240101_0200.zip", std::string(300, 'z'));
      acompanhamento->linhaLog(l, erroLinha);
    }
    acompanhamento->fimBanco(erro);
  }
  TDataHora FAgora;
  std::shared_ptr<TExibicaoGravada> exibicao = std::make_shared<TExibicaoGravada>();
  std::shared_ptr<TArquivosDaPassagem> arquivos = std::make_shared<TArquivosDaPassagem>();
  std::shared_ptr<TAcompanhamentoPassagem> acompanhamento;
};

// The cells of the first row of a table that starts with `inicio` (cells are two or more blanks apart). A
// first cell on a line of its own (a table too wide for one line a row) is followed by the row's other
// cells, indented.
std::vector<std::string> celulas(const std::string& tabela, const std::string& inicio) {
  std::istringstream in(tabela);
  std::string linha;
  while (std::getline(in, linha)) {
    if (linha.rfind(inicio, 0) != 0) continue;
    std::string resto;
    if (linha == inicio && std::getline(in, resto) && resto.rfind("  ", 0) == 0) linha = inicio + resto;
    std::vector<std::string> r;
    size_t i = 0;
    while (i < linha.size()) {
      size_t fim = linha.find("  ", i);
      if (fim == std::string::npos) fim = linha.size();
      r.push_back(linha.substr(i, fim - i));
      i = linha.find_first_not_of(' ', fim);
      if (i == std::string::npos) break;
    }
    return r;
  }
  return {};
}

const std::vector<std::string> kPassagemBoa = {"Banco: localhost:/dados/X.FDB",
                                               "Executando backup",
                                               "gbak",
                                               "Backup finalizado",
                                               "Restaurando backup",
                                               "Restauração concluída",
                                               "Compactando backup",
                                               "Compactação concluída",
                                               "Verificando existência de backups antigos",
                                               "Verificação concluída"};

std::vector<std::string> etapas(const TEstadoBanco& b) {
  std::vector<std::string> r;
  for (const auto& e : b.etapas) r.push_back(e.etapa + "=" + e.resultado);
  return r;
}

TEST(EstadoPassagemTest, AGoodPassRecordsEveryStepTheFilesAndTheVerifiedBackup) {
  TTempDir pasta;
  const fs::path arquivo = arquivoEstado(pasta.path());
  TPassagemSimulada passagem(arquivo);
  passagem.banco("localhost:/dados/X.FDB", kPassagemBoa, pasta.path());

  const TEstadoBackups estado = lerEstado(arquivo);
  ASSERT_EQ(estado.bancos.size(), 1u);
  const TEstadoBanco& b = estado.bancos[0];
  EXPECT_EQ(b.banco, "localhost:/dados/X.FDB");
  EXPECT_EQ(b.resultado, "sucesso");
  EXPECT_EQ(b.origem, "servico");
  EXPECT_EQ(etapas(b), (std::vector<std::string>{"backup=sucesso", "restauracao=sucesso", "compactacao=sucesso",
                                                 "retencao=sucesso"}));
  ASSERT_TRUE(b.backup && b.backup->tamanho);
  EXPECT_EQ(*b.backup->tamanho, 1000u);
  ASSERT_TRUE(b.compactado && b.compactado->tamanho);
  EXPECT_EQ(*b.compactado->tamanho, 300u);
  // The backup started at the step's own start: the clock's second reading after the pass's first.
  ASSERT_TRUE(b.ultimaRestauracaoVerificada);
  EXPECT_EQ(*b.ultimaRestauracaoVerificada, b.etapas[0].inicio);
  EXPECT_EQ(b.backupVerificado, (pasta / "BK_X_20240101_0200.zip").string());
  EXPECT_TRUE(passagem.acompanhamento->sucesso());

  // The progress: database and step, then table by table against the database's two tables.
  const auto& t = passagem.exibicao->textos;
  EXPECT_NE(std::find(t.begin(), t.end(), "Banco 1 de 1 (localhost:/dados/X.FDB): Backup"), t.end());
  EXPECT_NE(
      std::find(t.begin(), t.end(), "Banco 1 de 1 (localhost:/dados/X.FDB): Backup, tabela A, 0 de 2 tabelas (0%)"),
      t.end());
  EXPECT_NE(
      std::find(t.begin(), t.end(), "Banco 1 de 1 (localhost:/dados/X.FDB): Backup, tabela B, 2 de 2 tabelas (100%)"),
      t.end());
}

// Failures keep their reason, fail the database and never touch the last verified restorable backup.
TEST(EstadoPassagemTest, FailedStepsFailTheDatabaseAndKeepTheLastVerifiedBackup) {
  struct TCaso {
    const char* nome;
    std::vector<std::string> linhas;
    std::string erro;
    std::vector<std::string> etapas;
    std::string motivo;
  };
  const std::vector<TCaso> casos = {
      {"restore",
       {"Executando backup", "Backup finalizado", "Restaurando backup", "Falha na restauração",
        "Erro: gbak terminou com 1"},
       "",
       {"backup=sucesso", "restauracao=falha"},
       "Restauração: gbak terminou com 1"},
      {"backup",
       {"Executando backup", "Falha no Backup", "Erro: servidor fora"},
       "",
       {"backup=falha"},
       "Backup: servidor fora"},
      {"compactação que escapa do job",
       {"Executando backup", "Backup finalizado", "Compactando backup"},
       "Programa 7z não foi encontrado",
       {"backup=sucesso", "compactacao=falha"},
       "Programa 7z não foi encontrado"},
      {"retenção com quantidade inválida",
       {"Executando backup", "Backup finalizado", "Verificando existência de backups antigos",
        "Quantidade de backups a manter inválida (lida como 0): mantido o arquivo mais novo de cada tipo",
        "Verificação concluída"},
       "",
       {"backup=sucesso", "retencao=falha"},
       "Retenção: Quantidade de backups a manter inválida (lida como 0): mantido o arquivo mais novo de cada tipo"},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TTempDir pasta;
    const fs::path arquivo = arquivoEstado(pasta.path());
    TPassagemSimulada(arquivo).banco("localhost:/dados/X.FDB", kPassagemBoa, pasta.path());
    const auto verificada = lerEstado(arquivo).bancos.at(0).ultimaRestauracaoVerificada;

    TPassagemSimulada passagem(arquivo, momento(2, 2, 0));
    passagem.banco("localhost:/dados/X.FDB", caso.linhas, pasta.path(), caso.erro);
    const TEstadoBanco b = lerEstado(arquivo).bancos.at(0);
    EXPECT_EQ(b.resultado, "falha");
    EXPECT_EQ(etapas(b), caso.etapas);
    EXPECT_EQ(b.motivo, caso.motivo);
    EXPECT_EQ(b.ultimaRestauracaoVerificada, verificada);
    EXPECT_FALSE(passagem.acompanhamento->sucesso());
  }
}

TEST(EstadoPassagemTest, TheJsonFileReadsBackAndRefusesWhatIsNoStateFile) {
  TEstadoBackups estado;
  TEstadoBanco& b = estado.banco("localhost:/dados/Ç.FDB");
  b.inicio = momento(3, 2, 0, 5);
  b.resultado = "falha";
  b.motivo = "Restauração: \"x\"\n";
  b.etapas.push_back({"backup", momento(3, 2, 0, 6), momento(3, 2, 1), "sucesso", ""});
  b.etapas.push_back({"restauracao", momento(3, 2, 1), std::nullopt, "em andamento", ""});
  b.backup = TArquivoEstado{"/b/BK.FBK", 123456789012ull};
  b.compactado = TArquivoEstado{"/b/BK.zip", std::nullopt};
  estado.banco("localhost:/dados/Y.FDB");

  const std::string json = estadoParaJson(estado);
  EXPECT_EQ(estadoParaJson(estadoDeJson(json)), json);
  const auto j = nlohmann::json::parse(json);
  EXPECT_EQ(j["bancos"][0]["ultimaPassagem"]["inicio"], "2024-01-03T02:00:05");
  EXPECT_TRUE(j["bancos"][0]["ultimaPassagem"]["etapas"][1]["fim"].is_null());
  EXPECT_EQ(j["bancos"][0]["ultimaPassagem"]["backup"]["tamanho"], 123456789012ull);

  for (const char* ruim : {"", "[]", "{\"bancos\": 3}", "{\"bancos\": [", "not json"}) {
    SCOPED_TRACE(ruim);
    EXPECT_THROW(estadoDeJson(ruim), std::runtime_error);
  }
  EXPECT_FALSE(lerDataHoraIso("2024-02-30T00:00:00"));
  EXPECT_FALSE(lerDataHoraIso("2024-01-01T00:00:00Z"));
}

TEST(EstadoPassagemTest, TheScheduleGivesTheNextTimeAndHowOldAVerifiedBackupMayBe) {
  using namespace std::chrono;
  const TSetDias segunda{TDias::Segunda};
  struct TCaso {
    const char* nome;
    std::vector<THorarioTeste> horarios;
    TDataHora agora;
    std::optional<TDataHora> proximo;
    std::optional<minutes> idade;
  };
  const std::vector<TCaso> casos = {
      {"weekly with restore", {{hora(2, 0), segunda, false, true}}, momento(1, 1, 59, 59), momento(1, 2, 0), days{8}},
      {"weekly, in its minute", {{hora(2, 0), segunda, false, true}}, momento(1, 2, 0, 30), momento(8, 2, 0), days{8}},
      {"daily without restore", {{hora(23, 0)}}, momento(3, 23, 30), momento(4, 23, 0), days{2}},
      {"restore only on Monday, backups daily",
       {{hora(1, 0)}, {hora(3, 0), segunda, false, true}},
       momento(2, 12, 0),
       momento(3, 1, 0),
       days{8}},
      {"no day", {{hora(2, 0), TSetDias{}}}, momento(1, 0, 0), std::nullopt, std::nullopt},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const auto conf = novaConfiguracao(caso.horarios)->getVeltoBackupToolConf();
    const auto proximo = proximoHorario(conf, caso.agora);
    EXPECT_EQ(proximo ? std::optional<TDataHora>(proximo->quando) : std::nullopt, caso.proximo);
    EXPECT_EQ(idadeMaximaVerificacao(conf), caso.idade);
  }
}

// STATUS on a configuration whose log folder holds (or not) a state file.
class StatusTest : public ::testing::Test {
 protected:
  StatusTest() {
    FConfiguracao = novaConfiguracao({{hora(2, 0), TSetDias{TDias::Segunda}, true, true}}, 2);
    FConfiguracao->setCaminhoLog((FPasta / "log").string() + "/");
    gravarConfiguracao(arquivoConfiguracao(), FConfiguracao);
  }
  fs::path arquivoConfiguracao() const { return FPasta / "VeltoConfiguracao.xml"; }
  fs::path estado() const { return arquivoEstado(FPasta / "log"); }
  int status(std::vector<std::string> extra, std::string& saida, TDataHora agora) {
    std::vector<std::string> argumentos{"STATUS", "--config", arquivoConfiguracao().string()};
    argumentos.insert(argumentos.end(), extra.begin(), extra.end());
    std::ostringstream out, err;
    TAmbienteComandos ambiente;
    ambiente.relogio = std::make_shared<TRelogioFalso>(agora);
    const auto codigo = executarComandoOperador(argumentos, out, err, ambiente);
    saida = out.str() + err.str();
    return codigo.value_or(-1);
  }
  TTempDir FPasta;
  IVeltoConfiguracaoPtr FConfiguracao;
};

TEST_F(StatusTest, BeforeAnyPassEveryDatabaseShowsNoPassAndJsonIsEmpty) {
  std::string saida;
  ASSERT_EQ(status({}, saida, momento(1, 12, 0)), 0) << saida;
  EXPECT_EQ(celulas(saida, "localhost:/dados/BANCO1"),
            (std::vector<std::string>{"localhost:/dados/BANCO1", "-", "-", "-", "nunca", "SEM PASSAGEM"}))
      << saida;
  EXPECT_EQ(saida.rfind("Próximo horário: 08/01/2024 02:00\n\n", 0), 0u) << saida;
  ASSERT_EQ(status({"--json"}, saida, momento(1, 12, 0)), 0);
  EXPECT_TRUE(estadoDeJson(saida).bancos.empty()) << saida;
}

TEST_F(StatusTest, AfterPassesItShowsResultsAndMarksAnOldVerifiedBackupOverdue) {
  fs::create_directories(FPasta / "log");
  TPassagemSimulada boa(estado());
  boa.banco("localhost:/dados/BANCO1", kPassagemBoa, FPasta.path());
  TPassagemSimulada ruim(estado());
  ruim.banco("localhost:/dados/BANCO2",
             {"Executando backup", "Backup finalizado", "Restaurando backup", "Falha na restauração",
              "Erro: gbak terminou com 1"},
             FPasta.path());

  std::string saida;
  // Seven days later the verified backup of BANCO1 is still in time; nine days later it is overdue.
  ASSERT_EQ(status({}, saida, momento(8, 1, 0)), 0) << saida;
  EXPECT_EQ(celulas(saida, "localhost:/dados/BANCO1"),
            (std::vector<std::string>{"localhost:/dados/BANCO1", "01/01/2024 02:01", "sucesso",
                                      "BK_X_20240101_0200.zip (300 B)", "01/01/2024 02:02", "OK"}))
      << saida;
  EXPECT_EQ(saida.rfind("Próximo horário: 08/01/2024 02:00\n\n", 0), 0u) << saida;
  EXPECT_EQ(celulas(saida, "localhost:/dados/BANCO2").back(), "NUNCA VERIFICADO") << saida;
  EXPECT_NE(saida.find("localhost:/dados/BANCO2: Restauração: gbak terminou com 1"), std::string::npos) << saida;
  // Nothing is late: no word of lateness anywhere.
  EXPECT_EQ(saida.find("ATRASADO"), std::string::npos) << saida;
  EXPECT_EQ(saida.find("mais de 8 dias"), std::string::npos) << saida;
  ASSERT_EQ(status({}, saida, momento(10, 1, 0)), 0);
  EXPECT_EQ(celulas(saida, "localhost:/dados/BANCO1").back(), "ATRASADO") << saida;
  // The late row, and only it, gets its reason under the table.
  EXPECT_NE(saida.find("\nATRASADO:\n  localhost:/dados/BANCO1: a última restauração verificada, de 01/01/2024 "
                       "02:02, tem mais de 8 dias (o maior intervalo entre dois horários com restauração, mais um "
                       "dia)\n"),
            std::string::npos)
      << saida;
  EXPECT_EQ(saida.find("  localhost:/dados/BANCO2: a última"), std::string::npos) << saida;

  ASSERT_EQ(status({"--json"}, saida, momento(8, 1, 0)), 0);
  const TEstadoBackups lido = estadoDeJson(saida);
  ASSERT_EQ(lido.bancos.size(), 2u);
  EXPECT_EQ(lido.bancos[0].resultado, "sucesso");
  EXPECT_EQ(lido.bancos[1].resultado, "falha");
}

// With the copy off the server active, STATUS has a column with each database's last copy there, kept
// across a later pass whose copy failed; the step and its failure are in the state like any other.
TEST_F(StatusTest, WithTheCopyOffTheServerActiveItShowsEachDatabasesLastCopy) {
  fs::create_directories(FPasta / "log");
  std::vector<std::string> comCopia = kPassagemBoa;
  comCopia.insert(comCopia.end() - 2, {"Copiando para o armazenamento externo",
                                       "Cópia externa concluída: velto/copias/1/BK_X_20240101_0200.zip"});
  TPassagemSimulada boa(estado());
  boa.banco("localhost:/dados/BANCO1", comCopia, FPasta.path());
  const TEstadoBanco copiado = *lerEstado(estado()).buscar("localhost:/dados/BANCO1");
  EXPECT_EQ(etapas(copiado), (std::vector<std::string>{"backup=sucesso", "restauracao=sucesso", "compactacao=sucesso",
                                                       "copia=sucesso", "retencao=sucesso"}));
  EXPECT_EQ(copiado.copiaExterna, "velto/copias/1/BK_X_20240101_0200.zip");
  ASSERT_TRUE(copiado.ultimaCopiaExterna);
  EXPECT_EQ(dataHoraIso(*copiado.ultimaCopiaExterna), "2024-01-01T02:09:00");
  std::vector<std::string> semCopia = kPassagemBoa;
  semCopia.insert(semCopia.end() - 2, {"Copiando para o armazenamento externo", "Falha na cópia externa",
                                       "Erro: sem resposta do armazenamento"});
  TPassagemSimulada falha(estado(), momento(2, 2, 0));
  falha.banco("localhost:/dados/BANCO1", semCopia, FPasta.path());

  std::string saida;
  // The section present but inactive: no column.
  auto secao = std::make_shared<TVeltoCopiaExternaConf>();
  FConfiguracao->getVeltoBackupToolConf()->setCopiaExterna(secao);
  gravarConfiguracao(arquivoConfiguracao(), FConfiguracao);
  ASSERT_EQ(status({}, saida, momento(2, 12, 0)), 0) << saida;
  EXPECT_EQ(celulas(saida, "Banco").size(), 6u) << saida;
  secao->setativo(true);
  gravarConfiguracao(arquivoConfiguracao(), FConfiguracao);
  ASSERT_EQ(status({}, saida, momento(2, 12, 0)), 0) << saida;
  EXPECT_EQ(celulas(saida, "Banco"), (std::vector<std::string>{"Banco", "Última passagem", "Resultado", "Backup",
                                                               "Restauração verificada", "Cópia externa", "Situação"}))
      << saida;
  const auto banco1 = celulas(saida, "localhost:/dados/BANCO1");
  ASSERT_EQ(banco1.size(), 7u) << saida;
  EXPECT_EQ(banco1[5], "01/01/2024 02:09") << saida;
  EXPECT_EQ(celulas(saida, "localhost:/dados/BANCO2").at(5), "nunca") << saida;
  EXPECT_NE(saida.find("localhost:/dados/BANCO1: Cópia externa: sem resposta do armazenamento"), std::string::npos)
      << saida;
}

// STATUS fits a console of 120 columns whatever the paths and columns: a database too long for a row of its
// own goes above its row, a backup's name too long is shortened in its middle; --json keeps every name whole.
TEST_F(StatusTest, LongPathsFitIn120ColumnsAndJsonKeepsThemWhole) {
  fs::create_directories(FPasta / "log");
  const std::string longo = "localhost:/srv/firebird/dados/clientes/filial-sao-jose-dos-campos/EMPRESA_CONSOLIDADA.FDB";
  FConfiguracao->getBancos()[0]->setDataBase(longo.substr(std::string("localhost:").size()));
  auto secao = std::make_shared<TVeltoCopiaExternaConf>();
  secao->setativo(true);
  FConfiguracao->getVeltoBackupToolConf()->setCopiaExterna(secao);
  gravarConfiguracao(arquivoConfiguracao(), FConfiguracao);
  const std::string zip = "/srv/backup/BKP_EMPRESA_CONSOLIDADA_FILIAL_SAO_JOSE_DOS_CAMPOS_20240101_0200.zip";
  TEstadoBackups gravado;
  for (const std::string& banco : {longo, std::string("localhost:/dados/BANCO2")}) {
    TEstadoBanco& b = gravado.banco(banco);
    b.inicio = momento(2, 2, 0);
    // The widest situation: the last pass failed, an earlier one was verified.
    b.resultado = "falha";
    b.motivo = "Cópia externa: sem resposta do armazenamento";
    b.compactado = TArquivoEstado{zip, 123456};
    b.ultimaRestauracaoVerificada = momento(1, 2, 0);
    b.ultimaCopiaExterna = momento(1, 2, 9);
  }
  gravarEstado(estado(), gravado);

  std::string saida;
  ASSERT_EQ(status({}, saida, momento(2, 12, 0)), 0) << saida;
  // The table; the reasons under it are sentences of their own.
  std::istringstream in(saida.substr(0, saida.find("\nFalhas da última passagem:")));
  for (std::string linha; std::getline(in, linha);) EXPECT_LE(larguraTexto(linha), kLarguraTabela) << linha;
  const auto linha = celulas(saida, longo);
  ASSERT_EQ(linha.size(), 7u) << saida;
  EXPECT_EQ(linha[2], "falha") << saida;
  EXPECT_EQ(linha[3].rfind("BKP_", 0), 0u) << saida;
  EXPECT_NE(linha[3].find("…"), std::string::npos) << saida;
  EXPECT_TRUE(linha[3].ends_with(" KiB)")) << saida;
  EXPECT_EQ(linha[6], "OK (última passagem falhou)") << saida;
  EXPECT_EQ(celulas(saida, "localhost:/dados/BANCO2").at(3), linha[3]) << saida;

  ASSERT_EQ(status({"--json"}, saida, momento(2, 12, 0)), 0);
  EXPECT_EQ(estadoDeJson(saida).buscar(longo)->compactado->arquivo, zip);
}

// A table too wide for its width: first the first column leaves for a line above each row, then the other
// columns named for it for a line under the row, then the columns that may shrink are shortened.
TEST(TabelaTest, ATableTooWideIsFitStepByStep) {
  const std::vector<std::vector<std::string>> tabela{{"Banco", "Resultado", "Arquivo", "Motivo"},
                                                     {"host:/a/BANCO.FDB", "falha", "BK_20240101.zip", "gbak: erro"}};
  struct TCaso {
    size_t largura;
    std::string esperado;
  };
  const TCaso casos[] = {
      {120,
       "Banco              Resultado  Arquivo          Motivo\n"
       "host:/a/BANCO.FDB  falha      BK_20240101.zip  gbak: erro\n"},
      {48,
       "Banco\n  Resultado  Arquivo          Motivo\nhost:/a/BANCO.FDB\n  falha      BK_20240101.zip  gbak: erro\n"},
      {30, "Banco\n  Resultado  Arquivo\nhost:/a/BANCO.FDB\n  falha      BK_20240101.zip\n  Motivo: gbak: erro\n"},
      {26, "Banco\n  Resultado  Arquivo\nhost:/a/BANCO.FDB\n  falha      BK_2…0101.zip\n  Motivo: gbak: erro\n"},
      // No narrower than 12 columns for a shortened cell.
      {10, "Banco\n  Resultado  Arquivo\nhost:/a/BANCO.FDB\n  falha      BK_…0101.zip\n  Motivo: gbak: erro\n"},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.largura);
    EXPECT_EQ(formatarTabela(tabela, TAjusteTabela{caso.largura, {0, 3}, {2}}), caso.esperado);
  }
  EXPECT_EQ(formatarTabela(tabela, TAjusteTabela{}), formatarTabela(tabela));
}

// The state file is written by the service and may be written by anyone who can write the log folder:
// whatever it holds, STATUS never sends a control sequence to the terminal.
TEST_F(StatusTest, ControlCharactersFromTheStateFileAreShownEscaped) {
  fs::create_directories(FPasta / "log");
  const std::string sequencias = "\x1B]0;titulo\x07\x1B[2J\b\x7F";
  TEstadoBackups estadoGravado;
  for (const std::string banco : {"localhost:/dados/BANCO1", "localhost:/dados/BANCO2"}) {
    TEstadoBanco& b = estadoGravado.banco(banco);
    b.inicio = momento(1, 2, 0);
    b.resultado = "falha" + sequencias;
    b.motivo = "gbak: erro" + sequencias + "\r\nsegunda linha";
    b.backup = TArquivoEstado{(FPasta / ("BK" + sequencias + ".FBK")).string(), 10};
    b.ultimaRestauracaoVerificada = momento(1, 2, 0);
  }
  gravarEstado(estado(), estadoGravado);

  std::string saida;
  ASSERT_EQ(status({}, saida, momento(10, 1, 0)), 0) << saida;
  EXPECT_TRUE(std::none_of(saida.begin(), saida.end(), [](char c) {
    return c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F);
  })) << saida;
  const std::string escapadas = "\\x1B]0;titulo\\x07\\x1B[2J\\x08\\x7F";
  // The escaped texts make the table too wide: the backup's name is shortened in its middle, still escaped.
  EXPECT_NE(saida.find("falha" + escapadas + "  BK\\x1B]0"), std::string::npos) << saida;
  EXPECT_NE(saida.find("\\x7F.FBK (10 B)  "), std::string::npos) << saida;
  EXPECT_NE(saida.find("localhost:/dados/BANCO2: gbak: erro" + escapadas + " segunda linha\n"), std::string::npos)
      << saida;

  // --json prints the file only as a state file that reads back, and the parser's complaint escaped.
  writeFile(estado(), "{\"bancos\": [], \"versao\": 1}\x1B[2J");
  EXPECT_EQ(status({"--json"}, saida, momento(10, 1, 0)), 1);
  EXPECT_EQ(saida.find('\x1B'), std::string::npos) << saida;
}

// A pass cut off (its process killed: the follower never saw its end) stays "em andamento" in the state
// file; STATUS shows it in progress while a process holds the pass lock, and interrupted once nobody does.
TEST_F(StatusTest, APassWhoseProcessIsGoneShowsAsInterrupted) {
  fs::create_directories(FPasta / "log");
  TPassagemSimulada boa(estado());
  boa.banco("localhost:/dados/BANCO1", kPassagemBoa, FPasta.path());
  TPassagemSimulada cortada(estado(), momento(2, 2, 0));
  cortada.acompanhamento->inicioBanco(1, 1, "localhost:/dados/BANCO2", cortada.arquivos);
  for (const char* linha : {"Executando backup", "Backup finalizado", "Restaurando backup"})
    cortada.acompanhamento->linhaLog(linha, false);

  std::string saida;
  {
    const auto trava = platform::TFileLock::tryLock(TTravaPassagem::arquivoTrava(arquivoConfiguracao()));
    ASSERT_TRUE(trava);
    ASSERT_EQ(status({}, saida, momento(2, 12, 0)), 0) << saida;
    EXPECT_EQ(celulas(saida, "localhost:/dados/BANCO2").at(2), "em andamento") << saida;
    EXPECT_EQ(saida.find("interrompida"), std::string::npos) << saida;
  }
  ASSERT_EQ(status({}, saida, momento(2, 12, 0)), 0) << saida;
  EXPECT_EQ(celulas(saida, "localhost:/dados/BANCO2").at(2), "interrompida") << saida;
  EXPECT_NE(saida.find("\n  localhost:/dados/BANCO2: Restauração: interrompida (o processo da passagem terminou antes "
                       "do fim)\n"),
            std::string::npos)
      << saida;
  EXPECT_EQ(celulas(saida, "localhost:/dados/BANCO1").at(2), "sucesso") << saida;
  // The state file itself is left as the pass left it.
  ASSERT_EQ(status({"--json"}, saida, momento(2, 12, 0)), 0);
  EXPECT_EQ(estadoDeJson(saida).buscar("localhost:/dados/BANCO2")->resultado, "em andamento");
}

TEST_F(StatusTest, ABrokenStateFileOrConfigurationIsAnErrorWithExitCode1) {
  fs::create_directories(FPasta / "log");
  writeFile(estado(), "{");
  std::string saida;
  EXPECT_EQ(status({}, saida, momento(1, 12, 0)), 1);
  EXPECT_NE(saida.find("inválido"), std::string::npos) << saida;
  fs::remove(arquivoConfiguracao());
  EXPECT_EQ(status({}, saida, momento(1, 12, 0)), 1);
  EXPECT_NE(saida.find("Arquivo de configuração não encontrado"), std::string::npos) << saida;
  EXPECT_EQ(status({"--bogus"}, saida, momento(1, 12, 0)), 2);
}

}  // namespace
}  // namespace velto::test
