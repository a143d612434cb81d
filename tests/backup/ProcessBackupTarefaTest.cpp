// One database's whole job against the local Firebird server, gbak and 7z: which lines it logs, which
// reports it sends and which files it leaves, for each combination of options and each failing step.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "JobTeste.h"
#include "backup/ArquivosBanco.h"
#include "backup/ProcessBackup.h"
#include "config/ConfigDefaults.h"
#include "config/XmlUtil.h"
#include "support/HttpTestServer.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velto;
namespace fb = velto::test::firebird;

namespace {

const std::string kHost = "127.0.0.1";
const std::string kCarimbo = "_20170724_1530";

std::chrono::system_clock::time_point quinzeETrinta() { return test::horaLocal(2017, 7, 24, 15, 30, 0); }

// The first rename of the substitution is refused; everything else is the real file system.
class TRenomearRecusado final : public IArquivosBanco {
 public:
  fs::path copiarParaTemporario(const fs::path& origem, const fs::path& modelo) override {
    return FReal.copiarParaTemporario(origem, modelo);
  }
  std::unique_ptr<ITravaArquivo> travarExclusivo(const fs::path& arquivo, std::chrono::milliseconds espera) override {
    return FReal.travarExclusivo(arquivo, espera);
  }
  void renomear(const fs::path&, const fs::path&) override { throw std::runtime_error("renomear recusado"); }
  void substituir(const fs::path& vivo, const fs::path& provisorio, const fs::path& anterior) override {
    FReal.substituir(vivo, provisorio, anterior);
  }
  void verificarTroca(const fs::path& banco) override { FReal.verificarTroca(banco); }
  std::error_code remover(const fs::path& arquivo) noexcept override { return FReal.remover(arquivo); }

 private:
  TArquivosBanco FReal;
};

enum class TFalha { Nenhuma, Backup, Restauracao, Substituicao, ArquivadorAusente };

struct TCaso {
  std::string nome;
  bool compactar, restaurar, substituir;
  TFalha falha;
  std::vector<std::string> linhas;      // "*" at the end: the line starts with the rest
  std::vector<std::string> relatorios;  // the status of each report; its message is its text and the database
  std::set<std::string> pastaBackup;    // "#" stands for the job's base name
  std::set<std::string> pastaLog;
  bool copiaSeguranca;
  std::string erro;  // what leaves executarTarefa, empty for nothing
  int quantidade = 1;
};

void PrintTo(const TCaso& caso, std::ostream* os) { *os << caso.nome; }

// A live database, an older backup generation in the folders (kept count 1) and the job's surroundings.
struct TCenario : test::TJobTeste {
  test::TTempDir semProgramas;

  TCenario() {
    fb::createDatabase(vivo, "original");
    fs::create_directories(bkp);
    fs::create_directories(pastaLog);
    for (const fs::path& velho : {bkp / "BKP_VELHO.FBK", bkp / "BKP_VELHO.zip", pastaLog / "BKP_VELHO.log"})
      test::writeFile(velho, "geração anterior");
  }

  // The job's options for `banco` in these folders, with the test server's maintenance user; every option off.
  TOpcoesJob opcoes(const fs::path& banco, int quantidade) const {
    TOpcoesJob o = TJobTeste::opcoes();
    o.banco = banco.string();
    o.qtdeDiasBackup = quantidade;
    return o;
  }

  // The surroundings of `ambiente` with the reports going to `relatorios`.
  TAmbienteJob relatandoAqui(TAmbienteJob a) const {
    a.addLogBackup = relatorios;
    return a;
  }

  // Reports go only where the options send them, unless `relatandoAqui` adds `relatorios`.
  TAmbienteJob ambiente(TFalha falha) const {
    TAmbienteJob a = TJobTeste::ambiente();
    a.addLogBackup = nullptr;
    a.relogio = quinzeETrinta;
    a.pastasProgramas = {falha == TFalha::ArquivadorAusente ? semProgramas.path() : fs::path("/usr/bin")};
    // 7z is the archiver only where size is chosen over speed.
    a.compressaoMenor = falha == TFalha::ArquivadorAusente;
    if (falha == TFalha::Substituicao) a.arquivosBanco = std::make_shared<TRenomearRecusado>();
    return a;
  }
};

std::set<std::string> trocarBase(const std::set<std::string>& nomes, const std::string& base) {
  std::set<std::string> out;
  for (std::string n : nomes) {
    if (auto p = n.find('#'); p != std::string::npos) n.replace(p, 1, base);
    out.insert(n);
  }
  return out;
}

const std::vector<std::string> kInicio = {"(Info): Banco: *", "(Info): Executando backup", "(Info): Backup finalizado"};
const std::vector<std::string> kRestauracao = {"(Info): Restaurando backup", "(Info): Restauração concluída"};
const std::vector<std::string> kSubstituicao = {"(Info): Substituindo Banco", "(Info): Substituição concluída"};
const std::vector<std::string> kCompactacao = {"(Info): Compactando backup", "(Info): Compactação concluída"};
const std::vector<std::string> kRetencao = {"(Info): Verificando existência de backups antigos",
                                            "(Info): Verificação concluída"};
const std::vector<std::string> kFim = {"(Info): Finalizado processo do banco: *"};

std::vector<std::string> juntar(std::initializer_list<std::vector<std::string>> partes) {
  std::vector<std::string> out;
  for (const auto& p : partes) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A case to a line or two, laid out by hand: the style would put each field on a line of its own.
// clang-format off
const std::vector<TCaso> kCasos = {
    {"tudo desligado", false, false, false, TFalha::Nenhuma, juntar({kInicio, kRetencao, kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS"}, {"#.FBK", "BKP_VELHO.zip"}, {"#.log"}, false, ""},
    {"so restauracao", false, true, false, TFalha::Nenhuma, juntar({kInicio, kRestauracao, kRetencao, kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS", "RESTORE_START", "RESTORE_SUCCESS"}, {"#.FBK", "BKP_VELHO.zip"},
     {"#.log", "#_RESTORE.log"}, false, ""},
    {"restauracao e substituicao", false, true, true, TFalha::Nenhuma,
     juntar({kInicio, kRestauracao, kSubstituicao, kRetencao, kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS", "RESTORE_START", "RESTORE_SUCCESS", "SUBSTITUIR_START", "SUBSTITUIR_SUCCESS"},
     {"#.FBK", "BKP_VELHO.zip"}, {"#.log", "#_RESTORE.log"}, true, ""},
    {"so compactacao", true, false, false, TFalha::Nenhuma, juntar({kInicio, kCompactacao, kRetencao, kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS", "COMPACTAR_START", "COMPACTAR_SUCCESS"}, {"BKP_VELHO.FBK", "#.zip"},
     {"BKP_VELHO.log"}, false, ""},
    // The restore log goes into the archive; the backup's own log stays for people and retention.
    {"tudo ligado", true, true, true, TFalha::Nenhuma,
     juntar({kInicio, kRestauracao, kSubstituicao, kCompactacao, kRetencao, kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS", "RESTORE_START", "RESTORE_SUCCESS", "SUBSTITUIR_START", "SUBSTITUIR_SUCCESS",
      "COMPACTAR_START", "COMPACTAR_SUCCESS"},
     {"BKP_VELHO.FBK", "#.zip"}, {"#.log"}, true, ""},
    {"substituicao sem restauracao", false, false, true, TFalha::Nenhuma, juntar({kInicio, kRetencao, kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS"}, {"#.FBK", "BKP_VELHO.zip"}, {"#.log"}, false, ""},
    {"backup falha", true, true, true, TFalha::Backup,
     {"(Info): Banco: *", "(Info): Executando backup", "(Erro): Falha no Backup", "(Erro): Erro: gbak terminou com ...",
      "(Info): Finalizado processo do banco: *"},
     {"BACKUP_START", "BACKUP_FAIL"}, {"BKP_VELHO.FBK", "BKP_VELHO.zip"}, {"BKP_VELHO.log", "#.log"}, false, ""},
    {"restauracao falha", true, true, true, TFalha::Restauracao,
     juntar({kInicio, {"(Info): Restaurando backup", "(Erro): Falha na restauração", "(Erro): Erro: gbak terminou com ..."},
             kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS", "RESTORE_START", "RESTORE_FAIL"},
     {"BKP_VELHO.FBK", "BKP_VELHO.zip", "#.FBK"}, {"BKP_VELHO.log", "#.log", "#_RESTORE.log"}, false, ""},
    {"substituicao falha", true, true, true, TFalha::Substituicao,
     juntar({kInicio, kRestauracao, {"(Info): Substituindo Banco", "(Erro): Falha ao substituir: renomear recusado"},
             kCompactacao, kRetencao, kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS", "RESTORE_START", "RESTORE_SUCCESS", "SUBSTITUIR_START", "SUBSTITUIR_FAIL",
      "COMPACTAR_START", "COMPACTAR_SUCCESS"},
     {"BKP_VELHO.FBK", "#.zip"}, {"#.log"}, false, ""},
    {"arquivador ausente", true, false, false, TFalha::ArquivadorAusente,
     juntar({kInicio, {"(Info): Compactando backup"}, kFim}), {"BACKUP_START", "BACKUP_SUCCESS", "COMPACTAR_START"},
     {"BKP_VELHO.FBK", "BKP_VELHO.zip", "#.FBK"}, {"BKP_VELHO.log", "#.log"}, false,
     "Programa 7z não foi encontrado na pasta do Velto Menu"},
    {"quantidade invalida", false, false, false, TFalha::Nenhuma,
     juntar({kInicio,
             {"(Info): Verificando existência de backups antigos",
              "(Erro): Quantidade de backups a manter inválida (lida como 0): mantido o arquivo mais novo de cada tipo",
              "(Info): Verificação concluída"},
             kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS", "RETENCAO_FAIL"}, {"#.FBK", "BKP_VELHO.zip"}, {"#.log"}, false, "", 0},
};
// clang-format on

// What the endpoint reads as the text of each status; the database's host:path follows it, nothing between.
const std::map<std::string, std::string> kTextoDoStatus = {
    {"BACKUP_START", "Iniciando backup do banco: "},
    {"BACKUP_SUCCESS", "Backup finalizado com sucesso: "},
    {"BACKUP_FAIL", "Falha no backup: "},
    {"RESTORE_START", "Iniciando restauração do banco: "},
    {"RESTORE_SUCCESS", "Restauração finalizado com sucesso: "},
    {"RESTORE_FAIL", "Falha na restauração: "},
    {"SUBSTITUIR_START", "Substituindo o banco: "},
    {"SUBSTITUIR_SUCCESS", "Banco substituído: "},
    {"SUBSTITUIR_FAIL", "Falha na substituição do banco: "},
    {"COMPACTAR_START", "Compactando o backup: "},
    {"COMPACTAR_SUCCESS", "Backup compactado: "},
    {"RETENCAO_FAIL", "Quantidade de backups a manter inválida: "},
};

class TProcessBackupTarefa : public ::testing::TestWithParam<TCaso> {};

// The reports go to a real endpoint, which receives each status with exactly its text and the database.
TEST_P(TProcessBackupTarefa, LogsReportsAndLeavesTheFilesOfItsOptions) {
  TAddLogBackup::inicializarHttp();
  test::THttpTestServer endpoint;
  const TCaso& caso = GetParam();
  TCenario c;
  const std::string nomeBanco = caso.falha == TFalha::Backup ? "AUSENTE.FDB" : "EMPRESA.FDB";
  const fs::path vivo = c.servidor / nomeBanco;
  const std::string especificacao = kHost + ":" + vivo.string();
  const std::string base = "BKP_" + nomeBanco.substr(0, nomeBanco.find('.')) + kCarimbo;
  // A temporary folder on a disk too small for the restored database: a real way to make gbak fail.
  std::optional<test::TDiscoPequeno> discoPequeno;
  if (caso.falha == TFalha::Restauracao) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    discoPequeno.emplace(c.temporaria.path(), 64 * 1024);
    ASSERT_TRUE(discoPequeno->mounted()) << discoPequeno->error();
  }

  TOpcoesJob opcoes = c.opcoes(vivo, caso.quantidade);
  opcoes.compactar = caso.compactar;
  opcoes.restaurar = caso.restaurar;
  opcoes.substituir = caso.substituir;
  opcoes.cnpj = "12.345.678/0001-99";
  opcoes.relatorios.url = endpoint.url("/x/addLogBackup.php");
  TProcessBackup job(c.log, opcoes, c.ambiente(caso.falha));
  std::string erro;
  try {
    job.executarTarefa();
  } catch (const std::exception& e) {
    erro = e.what();
  }
  EXPECT_EQ(erro, caso.erro);

  const auto linhas = c.log->consumirTodas();
  ASSERT_EQ(linhas.size(), caso.linhas.size()) << ::testing::PrintToString(linhas);
  for (size_t i = 0; i < linhas.size(); ++i) {
    const std::string& esperada = caso.linhas[i];
    // "*" at the end stands for the database's host:path, "..." for any rest of the line.
    if (esperada.ends_with("..."))
      EXPECT_EQ(linhas[i].rfind(esperada.substr(0, esperada.size() - 3), 0), 0u) << i << ": " << linhas[i];
    else if (esperada.back() == '*') EXPECT_EQ(linhas[i], esperada.substr(0, esperada.size() - 1) + especificacao) << i;
    else EXPECT_EQ(linhas[i], esperada) << i;
  }

  // Posted while the job waits: all there once it has ended.
  const auto pedidos = endpoint.requests();
  ASSERT_EQ(pedidos.size(), caso.relatorios.size());
  for (size_t i = 0; i < pedidos.size(); ++i) {
    ASSERT_EQ(pedidos[i].parts.size(), 6u) << i;
    EXPECT_EQ(pedidos[i].parts[4].name, "status");
    EXPECT_EQ(pedidos[i].parts[4].content, caso.relatorios[i]) << i;
    EXPECT_EQ(pedidos[i].parts[5].name, "mensagem");
    EXPECT_EQ(pedidos[i].parts[5].content, kTextoDoStatus.at(caso.relatorios[i]) + especificacao) << i;
  }

  EXPECT_EQ(test::fileNamesIn(c.bkp), trocarBase(caso.pastaBackup, base));
  EXPECT_EQ(test::fileNamesIn(c.pastaLog), trocarBase(caso.pastaLog, base));
  // The restored database and its folder never outlive the job.
  EXPECT_EQ(test::fileNamesIn(c.temporaria.path()), std::set<std::string>{});
  EXPECT_EQ(fs::exists(c.servidor / "EMPRESA.fdb.ant"), caso.copiaSeguranca);
  if (caso.falha != TFalha::Backup) {
    EXPECT_EQ(fb::readMarker(kHost + ":" + vivo.string()), "original");
  }

  if (test::fileNamesIn(c.bkp).contains(base + ".zip")) {
    std::string listagem;
    ASSERT_EQ(test::runShell("7z l " + (c.bkp / (base + ".zip")).string(), &listagem), 0);
    EXPECT_NE(listagem.find(base + ".FBK"), std::string::npos) << listagem;
    EXPECT_NE(listagem.find(caso.restaurar ? base + "_RESTORE.log" : base + ".log"), std::string::npos) << listagem;
  }
}

INSTANTIATE_TEST_SUITE_P(Opcoes, TProcessBackupTarefa, ::testing::ValuesIn(kCasos), [](const auto& info) {
  std::string n = info.param.nome;
  for (char& ch : n) {
    if (ch == ' ') ch = '_';
  }
  return n;
});

// The count as the configuration file reads it. Each text that is not a positive number would have had
// retention delete every backup, archive and tool log, the ones just made included.
TEST(ProcessBackupRetencao, AnInvalidCountKeepsThePassFilesAndTheNewestOfEachKindAndSaysSo) {
  struct Caso {
    std::string quantidade;  // the text of <quantidade>
    bool valida;
    std::set<std::string> pastaBackup;  // "#" stands for the job's base name
    std::set<std::string> pastaLog = {"#.log", "#_RESTORE.log"};
  };
  const std::set<std::string> soONovo = {"#.FBK", "BKP_VELHO2.zip"};
  const Caso casos[] = {
      {"5 ", false, soONovo},  // a trailing blank
      {"-1", false, soONovo},
      {"99999999999", false, soONovo},  // beyond 32 bits
      {"0", false, soONovo},
      {"", false, soONovo},
      {"cinco", false, soONovo},
      {"1", true, soONovo},
      {"3",
       true,
       {"#.FBK", "BKP_VELHO2.FBK", "BKP_VELHO1.FBK", "BKP_VELHO2.zip", "BKP_VELHO1.zip"},
       {"#.log", "#_RESTORE.log", "BKP_VELHO2.log"}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE("quantidade '" + caso.quantidade + "'");
    TCenario c;
    // Two older generations of each kind, the second newer than the first.
    for (const std::string geracao : {"BKP_VELHO1", "BKP_VELHO2"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(12));
      for (const fs::path& velho :
           {c.bkp / (geracao + ".FBK"), c.bkp / (geracao + ".zip"), c.pastaLog / (geracao + ".log")})
        test::writeFile(velho, "geração anterior");
    }
    for (const fs::path& velho : {c.bkp / "BKP_VELHO.FBK", c.bkp / "BKP_VELHO.zip", c.pastaLog / "BKP_VELHO.log"})
      fs::remove(velho);
    const fs::path vivo = c.servidor / "EMPRESA.FDB";
    const std::string especificacao = kHost + ":" + vivo.string();
    const std::string base = "BKP_EMPRESA" + kCarimbo;

    // A test restore, so the pass makes two tool logs, both newer than everything else.
    TOpcoesJob opcoes = c.opcoes(vivo, TXmlUtil::textoParaInteiro(caso.quantidade));
    opcoes.restaurar = true;
    TProcessBackup job(c.log, opcoes, c.relatandoAqui(c.ambiente(TFalha::Nenhuma)));
    job.executarTarefa();

    EXPECT_EQ(test::fileNamesIn(c.bkp), trocarBase(caso.pastaBackup, base));
    EXPECT_EQ(test::fileNamesIn(c.pastaLog), trocarBase(caso.pastaLog, base));

    const std::string aviso = "Quantidade de backups a manter inválida (lida como " +
                              std::to_string(TXmlUtil::textoParaInteiro(caso.quantidade)) +
                              "): mantido o arquivo mais novo de cada tipo";
    const auto linhas = c.log->lines();
    const auto relatorios = c.relatorios->reports();
    const bool avisouNoLog = std::find(linhas.begin(), linhas.end(), "(Erro): " + aviso) != linhas.end();
    const bool avisouNoRelatorio =
        std::find(relatorios.begin(), relatorios.end(),
                  "RETENCAO_FAIL|Quantidade de backups a manter inválida: " + especificacao) != relatorios.end();
    EXPECT_EQ(avisouNoLog, !caso.valida) << ::testing::PrintToString(linhas);
    if (!caso.valida) c.log->consumir("(Erro): " + aviso);
    EXPECT_EQ(avisouNoRelatorio, !caso.valida) << ::testing::PrintToString(relatorios);
    EXPECT_EQ(linhas.back(), "(Info): Finalizado processo do banco: " + especificacao);
  }
}

// One pass over two databases sharing the folders and the prefix, count 1: the second database's
// retention leaves the first one's fresh archive alone; a later pass counts both as old.
TEST(ProcessBackupRetencao, ALaterDatabaseOfThePassNeverDeletesAnEarlierOnesFiles) {
  TCenario c;
  const fs::path filial = c.servidor / "FILIAL.FDB";
  fb::createDatabase(filial, "filial");
  const auto passagem = [&](int minuto) {
    TAmbienteJob ambiente = c.ambiente(TFalha::Nenhuma);
    ambiente.relogio = [minuto] { return test::horaLocal(2017, 7, 24, 15, minuto, 0); };
    ambiente.arquivosDaPassagem = std::make_shared<TArquivosDaPassagem>();
    for (const fs::path& banco : {c.servidor / "EMPRESA.FDB", filial}) {
      TOpcoesJob opcoes = c.opcoes(banco, 1);
      opcoes.compactar = true;
      TProcessBackup job(c.log, opcoes, c.relatandoAqui(ambiente));
      job.executarTarefa();
    }
  };
  passagem(30);
  EXPECT_EQ(test::fileNamesIn(c.bkp),
            (std::set<std::string>{"BKP_VELHO.FBK", "BKP_EMPRESA_20170724_1530.zip", "BKP_FILIAL_20170724_1530.zip"}));
  passagem(45);
  EXPECT_EQ(test::fileNamesIn(c.bkp),
            (std::set<std::string>{"BKP_VELHO.FBK", "BKP_EMPRESA_20170724_1545.zip", "BKP_FILIAL_20170724_1545.zip"}));
}

// Two databases with the same file name backed up in the same minute keep a backup each.
TEST(ProcessBackupNomes, SameFileNameInOneMinuteNeverReplacesAnEarlierBackup) {
  TCenario c;
  test::TTempDir outraPasta{true};
  const fs::path loja1 = c.servidor / "DADOS.FDB";
  const fs::path loja2 = outraPasta / "DADOS.FDB";
  fb::createDatabase(loja1, "loja1");
  fb::createDatabase(loja2, "loja2");
  for (const fs::path& banco : {loja1, loja2}) {
    TOpcoesJob opcoes = c.opcoes(banco, 5);
    opcoes.compactar = true;
    TProcessBackup job(c.log, opcoes, c.relatandoAqui(c.ambiente(TFalha::Nenhuma)));
    job.executarTarefa();
  }
  const std::string base = "BKP_DADOS" + kCarimbo;
  EXPECT_EQ(test::fileNamesIn(c.bkp),
            (std::set<std::string>{"BKP_VELHO.FBK", "BKP_VELHO.zip", base + ".zip", base + "_2.zip"}));
  for (const std::string& nome : {base, base + "_2"}) {
    std::string listagem;
    ASSERT_EQ(test::runShell("7z l " + (c.bkp / (nome + ".zip")).string(), &listagem), 0);
    EXPECT_NE(listagem.find(nome + ".FBK"), std::string::npos) << listagem;
    EXPECT_NE(listagem.find(nome + ".log"), std::string::npos) << listagem;
  }
}

// A prefix or an extension that is a path or a pattern would write outside the folders or let retention
// delete files the service never made: the backup step refuses it before touching anything, with its start
// and its end as any failed backup.
TEST(ProcessBackupNomes, APrefixOrExtensionThatIsAPathOrAPatternEndsTheJobBeforeAnythingIsWritten) {
  const std::pair<std::string, std::string> casos[] = {
      {"../fora_", "FBK"}, {"sub/BKP_", "FBK"}, {"BKP_\\", "FBK"}, {"*", "FBK"},   {"BKP_?", "FBK"},
      {"BKP_\r\n", "FBK"}, {"BKP_", "*"},       {"BKP_", "F/B"},   {"BKP_", ".."}, {"BKP_", std::string("F\0B", 3)},
  };
  for (const auto& [prefixo, extensao] : casos) {
    SCOPED_TRACE("prefixo '" + prefixo + "', extensao '" + extensao + "'");
    TCenario c;
    test::writeFile(c.bkp / "P_notes.txt", "not the service's");
    const auto antesBkp = test::fileNamesIn(c.bkp), antesLog = test::fileNamesIn(c.pastaLog),
               antesPastas = test::fileNamesIn(c.pastas.path());
    TOpcoesJob opcoes = c.opcoes(c.servidor / "EMPRESA.FDB", 0);
    opcoes.prefixo = prefixo;
    opcoes.extensao = extensao;
    opcoes.compactar = opcoes.restaurar = opcoes.substituir = true;
    TProcessBackup job(c.log, opcoes, c.relatandoAqui(c.ambiente(TFalha::Nenhuma)));
    job.executarTarefa();

    EXPECT_EQ(test::fileNamesIn(c.bkp), antesBkp);
    EXPECT_EQ(test::fileNamesIn(c.pastaLog), antesLog);
    EXPECT_EQ(test::fileNamesIn(c.pastas.path()), antesPastas);
    EXPECT_TRUE(test::fileNamesIn(c.temporaria.path()).empty());
    const std::string especificacao = kHost + ":" + (c.servidor / "EMPRESA.FDB").string();
    const auto linhas = c.log->consumirTodas();
    ASSERT_EQ(linhas.size(), 5u) << ::testing::PrintToString(linhas);
    EXPECT_EQ(linhas[1], "(Info): Executando backup");
    EXPECT_EQ(linhas[2], "(Erro): Falha no Backup");
    EXPECT_EQ(linhas[3].rfind("(Erro): Erro: ", 0), 0u);
    EXPECT_NE(linhas[3].find(" de backup inválid"), std::string::npos) << linhas[3];
    EXPECT_EQ(c.relatorios->reports(),
              (std::vector<std::string>{"BACKUP_START|Iniciando backup do banco: " + especificacao,
                                        "BACKUP_FAIL|Falha no backup: " + especificacao}));
  }
}

// The reporter is chosen by the CNPJ: a real endpoint receives the job's reports, a blank CNPJ sends nothing.
TEST(ProcessBackupRelatorios, CnpjChoosesBetweenPostingAndDropping) {
  TAddLogBackup::inicializarHttp();
  for (const std::string cnpj : {"12.345.678/0001-99", " \t "}) {
    SCOPED_TRACE("cnpj '" + cnpj + "'");
    TCenario c;
    test::THttpTestServer servidor;
    const fs::path vivo = c.servidor / "EMPRESA.FDB";
    TOpcoesJob opcoes = c.opcoes(vivo, 5);
    opcoes.cnpj = cnpj;
    opcoes.relatorios.url = servidor.url("/x/addLogBackup.php");
    TProcessBackup job(c.log, opcoes, c.ambiente(TFalha::Nenhuma));
    job.executarTarefa();
    if (cnpj.front() == ' ') {
      EXPECT_EQ(servidor.connections(), 0u);
      continue;
    }
    ASSERT_TRUE(servidor.waitForRequests(2));
    const auto pedidos = servidor.requests();
    ASSERT_EQ(pedidos.size(), 2u);
    const std::vector<std::string> status = {"BACKUP_START", "BACKUP_SUCCESS"};
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_EQ(pedidos[i].parts.size(), 6u);
      EXPECT_EQ(pedidos[i].parts[1].content, cnpj);
      EXPECT_EQ(pedidos[i].parts[4].content, status[i]);
    }
  }
}

// The constructor of the twenty arguments as the backup task thread knows them: each lands where the job
// reads it (a blank CNPJ: nothing is reported; the built-in maintenance user logs in).
TEST(ProcessBackupRelatorios, TheTwentyArgumentFormRunsTheJobOfItsArguments) {
  TCenario c;
  const fs::path vivo = c.servidor / "EMPRESA.FDB";
  TProcessBackup job(c.log, kHost, vivo.string(), c.bkp.string(), c.pastaLog.string(), "BKP_", "FBK", "/usr/bin/gbak",
                     "/usr/bin/gfix", 1, true, false, true, "", " ", false, "", "", "", 0);
  job.executarTarefa();

  const std::string especificacao = kHost + ":" + vivo.string();
  std::vector<std::string> esperadas;
  for (std::string linha : juntar({kInicio, kCompactacao, kRetencao, kFim}))
    esperadas.push_back(linha.back() == '*' ? linha.substr(0, linha.size() - 1) + especificacao : linha);
  EXPECT_EQ(c.log->consumirTodas(), esperadas);
  // Compressed, then retention with a count of 1; replacement is off without a restore.
  const auto backups = test::fileNamesIn(c.bkp);
  ASSERT_EQ(backups.size(), 2u) << ::testing::PrintToString(backups);
  EXPECT_TRUE(backups.contains("BKP_VELHO.FBK"));
  const std::string arquivo =
      *std::find_if(backups.begin(), backups.end(), [](const std::string& n) { return n != "BKP_VELHO.FBK"; });
  EXPECT_EQ(arquivo.rfind("BKP_EMPRESA_", 0), 0u) << arquivo;
  EXPECT_TRUE(arquivo.ends_with(".zip")) << arquivo;
  EXPECT_FALSE(fs::exists(c.servidor / "EMPRESA.fdb.ant"));
}

// Every option on through the twenty arguments, as the backup task thread passes them: the built-in
// maintenance user backs up, restores and replaces; the count of 1 leaves one generation; the CNPJ and
// the five proxy settings send every report to the compiled-in endpoint through that proxy; the restore
// goes to the system's temporary folder and leaves nothing there.
TEST(ProcessBackupRelatorios, TheTwentyArgumentFormRunsAWholePassThroughItsProxy) {
  TAddLogBackup::inicializarHttp();
  TCenario c;
  test::THttpTestServer proxy;  // the recording server stands as the proxy: each report exactly as it gets it
  test::TTempDir sistema;
  const char* tmpdirAntes = std::getenv("TMPDIR");
  const std::optional<std::string> tmpdir = tmpdirAntes ? std::optional<std::string>(tmpdirAntes) : std::nullopt;
  ::setenv("TMPDIR", sistema.path().c_str(), 1);
  const fs::path vivo = c.servidor / "EMPRESA.FDB";
  const std::string cnpj = "12.345.678/0001-99";
  {
    TProcessBackup job(c.log, kHost, vivo.string(), c.bkp.string(), c.pastaLog.string(), "BKP_", "FBK", "/usr/bin/gbak",
                       "/usr/bin/gfix", 1, true, true, true, "", cnpj, true, "127.0.0.1", "velto", "s3:cr3t",
                       proxy.port());
    job.executarTarefa();
  }
  if (tmpdir) ::setenv("TMPDIR", tmpdir->c_str(), 1);
  else ::unsetenv("TMPDIR");

  const std::string especificacao = kHost + ":" + vivo.string();
  std::vector<std::string> esperadas;
  for (std::string linha : juntar({kInicio, kRestauracao, kSubstituicao, kCompactacao, kRetencao, kFim}))
    esperadas.push_back(linha.back() == '*' ? linha.substr(0, linha.size() - 1) + especificacao : linha);
  EXPECT_EQ(c.log->consumirTodas(), esperadas);

  // The archive holds the backup and the restore's log; the backup's own log stays, the older generation's
  // archive and log went with retention.
  const auto backups = test::fileNamesIn(c.bkp);
  ASSERT_EQ(backups.size(), 2u) << ::testing::PrintToString(backups);
  EXPECT_TRUE(backups.contains("BKP_VELHO.FBK"));
  const std::string arquivo =
      *std::find_if(backups.begin(), backups.end(), [](const std::string& n) { return n != "BKP_VELHO.FBK"; });
  ASSERT_EQ(arquivo.rfind("BKP_EMPRESA_", 0), 0u) << arquivo;
  ASSERT_TRUE(arquivo.ends_with(".zip")) << arquivo;
  const std::string base = arquivo.substr(0, arquivo.size() - 4);
  EXPECT_EQ(test::fileNamesIn(c.pastaLog), std::set<std::string>{base + ".log"});
  std::string listagem;
  ASSERT_EQ(test::runShell("7z l " + (c.bkp / arquivo).string(), &listagem), 0);
  EXPECT_NE(listagem.find(base + ".FBK"), std::string::npos) << listagem;
  EXPECT_NE(listagem.find(base + "_RESTORE.log"), std::string::npos) << listagem;
  // Replaced by the restored copy, the old file kept beside it; the restore left nothing behind.
  EXPECT_TRUE(fs::exists(c.servidor / "EMPRESA.fdb.ant"));
  EXPECT_EQ(fb::readMarker(especificacao), "original");
  EXPECT_EQ(test::fileNamesIn(sistema.path()), std::set<std::string>{});

  ASSERT_TRUE(proxy.waitForRequests(8));
  const auto pedidos = proxy.requests();
  const std::vector<std::string> status = {"BACKUP_START",    "BACKUP_SUCCESS",   "RESTORE_START",
                                           "RESTORE_SUCCESS", "SUBSTITUIR_START", "SUBSTITUIR_SUCCESS",
                                           "COMPACTAR_START", "COMPACTAR_SUCCESS"};
  ASSERT_EQ(pedidos.size(), status.size());
  for (size_t i = 0; i < pedidos.size(); ++i) {
    SCOPED_TRACE(status[i]);
    EXPECT_EQ(pedidos[i].target, urlLogBackupPadrao());
    EXPECT_EQ(pedidos[i].header("Proxy-Authorization"), "Basic dmVsdG86czM6Y3IzdA==");
    ASSERT_EQ(pedidos[i].parts.size(), 6u);
    EXPECT_EQ(pedidos[i].parts[0].name, "codigoLicenca");
    EXPECT_EQ(pedidos[i].parts[0].content, "");
    EXPECT_EQ(pedidos[i].parts[1].content, cnpj);
    EXPECT_EQ(pedidos[i].parts[4].content, status[i]);
    EXPECT_EQ(pedidos[i].parts[5].content, kTextoDoStatus.at(status[i]) + especificacao);
  }
}

}  // namespace
