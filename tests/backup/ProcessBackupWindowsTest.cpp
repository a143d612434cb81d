// One database's job on Windows, with gbak.exe and 7z.exe played by the fake tool (no Firebird and no
// 7-Zip here): the lines it logs, the reports it sends and the files it leaves, for a good pass and for
// each way a tool can fail; the archive the job writes itself, as Windows Explorer and 7z read it. Steps
// that need a connection to the server are tested on Linux only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "JobTeste.h"
#include "backup/ArquivosBanco.h"
#include "backup/Compactador.h"
#include "backup/ProcessBackup.h"
#include "platform/Arquivos.h"
#include "platform/Processos.h"
#include "platform/TextoSistema.h"
#include "platform/WindowsApi.h"
#include "support/FerramentaFalsa.h"
#include "support/ProgramasLinuxWine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velto;

namespace {

const std::string kBanco = "C:\\Dados\\EMPRESA.FDB";
const std::string kEspecificacao = "localhost:" + kBanco;
const std::string kBase = "BKP_EMPRESA_20170724_1530";
const std::string kUsuario = test::firebird::kMaintenanceUser;
const std::string kSenha = test::firebird::kMaintenancePassword;

fs::path caminho(const fs::path& pasta, const std::string& nome) { return pasta / platform::pathFromUtf8(nome); }
std::string utf8(const fs::path& p) { return platform::utf8FromPath(p); }

// What the fake tool leaves as the archive: the names of the files 7z was given.
std::set<std::string> conteudoArquivo(const fs::path& zip) {
  const auto nomes = test::linhasDe(test::readFile(zip));
  return {nomes.begin(), nomes.end()};
}

// An entry of a zip file as its central directory and its local header describe it: what decides whether
// Windows Explorer's zip folder opens it.
struct TEntradaZip {
  std::string nome;
  std::uint16_t metodo = 0;
  std::uint16_t extrasCentral = 0;  // bytes of extra fields
  std::uint16_t extrasLocal = 0;
  friend bool operator==(const TEntradaZip&, const TEntradaZip&) = default;
};

void PrintTo(const TEntradaZip& e, std::ostream* os) {
  *os << e.nome << " method " << e.metodo << " extras " << e.extrasCentral << "/" << e.extrasLocal;
}

std::vector<TEntradaZip> entradasZip(const fs::path& zip) {
  const std::string d = test::readFile(zip);
  const auto u16 = [&](std::size_t p) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(d.at(p)) | static_cast<std::uint8_t>(d.at(p + 1)) << 8);
  };
  const auto u32 = [&](std::size_t p) {
    return static_cast<std::uint32_t>(u16(p)) | static_cast<std::uint32_t>(u16(p + 2)) << 16;
  };
  const std::size_t fim = d.rfind(std::string("PK\x05\x06", 4));
  if (fim == std::string::npos) throw std::runtime_error("not a zip file");
  std::vector<TEntradaZip> r;
  std::size_t p = u32(fim + 16);
  for (std::uint16_t i = 0; i < u16(fim + 10); ++i) {
    if (u32(p) != 0x02014b50) throw std::runtime_error("broken central directory");
    const std::uint16_t nome = u16(p + 28), extras = u16(p + 30), comentario = u16(p + 32);
    const std::uint32_t local = u32(p + 42);
    if (u32(local) != 0x04034b50) throw std::runtime_error("broken local header");
    r.push_back({d.substr(p + 46, nome), u16(p + 10), extras, u16(local + 28)});
    p += 46u + nome + extras + comentario;
  }
  return r;
}

// Folders of one job, an older generation of each kind in them (one file kept), and the fake tools
// copied as gbak.exe and 7z.exe into the folder the job takes its programs from.
// The job's folders below one temporary folder (the backups' named by the test, the fake tools' beside
// them), with no server: gbak and 7z are the fake tool.
struct TCenario : test::TJobTeste {
  fs::path programas, registros;

  explicit TCenario(const std::string& pasta, const std::string& pastaProgramas = "Programas")
      : TJobTeste(false), programas(caminho(temporaria.path(), pastaProgramas)), registros(temporaria / "registros") {
    bkp = caminho(temporaria.path(), pasta);
    pastaLog = caminho(bkp, "Log");
    for (const fs::path& p : {bkp, pastaLog, programas, registros}) fs::create_directories(p);
    for (const fs::path& velho : {bkp / "BKP_VELHO.FBK", bkp / "BKP_VELHO.zip", pastaLog / "BKP_VELHO.log"})
      test::writeFile(velho, "geração anterior");
  }
  const test::TFerramentaFalsa gbak{programas, "gbak"};
  const test::TFerramentaFalsa seteZip{programas, "7z"};

  TProcessBackup job(bool compactar, std::chrono::seconds limite, bool menor) const {
    TAmbienteJob a = ambiente();
    a.compressaoMenor = menor;
    a.relogio = [] { return test::horaLocal(2017, 7, 24, 15, 30, 0); };
    a.pastasProgramas = {programas};
    a.backupPeloServidor = false;  // no server here: gbak over a connection, as for a remote database
    a.limiteFerramenta = limite;
    TOpcoesJob o = opcoes();
    o.host = "localhost";
    o.banco = kBanco;
    o.gbak = utf8(programas / "gbak.exe");
    o.gfix = utf8(programas / "gfix.exe");
    o.qtdeDiasBackup = 1;
    o.compactar = compactar;
    o.manutencao = {kUsuario, kSenha};
    return TProcessBackup(log, o, a);
  }
};

enum class TFalha {
  Nenhuma,
  GbakCodigo,
  GbakTexto,
  GbakTempo,
  GbakNaoInicia,
  SeteZipCodigo,
  SeteZipTempo,
  SeteZipAusente
};

struct TCaso {
  std::string nome;
  bool compactar;
  TFalha falha;
  std::string pasta;                    // of the backups, below the test's folder
  std::vector<std::string> linhas;      // "{log}": the tool log's path; "..." at the end: any rest
  std::vector<std::string> relatorios;  // statuses; each message ends with the database's host:path
  std::set<std::string> pastaBackup;    // "#" stands for the job's base name
  std::set<std::string> pastaLog;
  std::string erro;    // what leaves executarTarefa, "..." at the end as above
  bool menor = false;  // compressao "menor": the archive is 7z's, not the job's own
};

void PrintTo(const TCaso& caso, std::ostream* os) { *os << caso.nome; }

const std::vector<std::string> kInicio = {"(Info): Banco: " + kEspecificacao, "(Info): Executando backup"};
const std::vector<std::string> kBackup = {"(Info): Backup finalizado"};
const std::vector<std::string> kCompactacao = {"(Info): Compactando backup", "(Info): Compactação concluída"};
const std::vector<std::string> kRetencao = {"(Info): Verificando existência de backups antigos",
                                            "(Info): Verificação concluída"};
const std::vector<std::string> kFim = {"(Info): Finalizado processo do banco: " + kEspecificacao};

std::vector<std::string> juntar(std::initializer_list<std::vector<std::string>> partes) {
  std::vector<std::string> out;
  for (const auto& p : partes) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::string> falhaBackup(const std::string& motivo) {
  return juntar({kInicio, {"(Erro): Falha no Backup", "(Erro): Erro: " + motivo}, kFim});
}

const std::set<std::string> kVelhosBackup = {"BKP_VELHO.FBK", "BKP_VELHO.zip"};
const std::string kAcentos = "Cópias de segurança/Configuração ç ã";

// A case to a line or two, laid out by hand: the style would put each field on a line of its own.
// clang-format off
const std::vector<TCaso> kCasos = {
    {"sem compactacao", false, TFalha::Nenhuma, "bkp", juntar({kInicio, kBackup, kRetencao, kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS"}, {"#.FBK", "BKP_VELHO.zip"}, {"#.log"}, ""},
    {"compactacao", true, TFalha::Nenhuma, "bkp", juntar({kInicio, kBackup, kCompactacao, kRetencao, kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS", "COMPACTAR_START", "COMPACTAR_SUCCESS"}, {"BKP_VELHO.FBK", "#.zip"},
     {"BKP_VELHO.log"}, ""},
    {"pasta com espacos e acentos", true, TFalha::Nenhuma, kAcentos,
     juntar({kInicio, kBackup, kCompactacao, kRetencao, kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS", "COMPACTAR_START", "COMPACTAR_SUCCESS"}, {"BKP_VELHO.FBK", "#.zip"},
     {"BKP_VELHO.log"}, ""},
    {"gbak codigo de saida", true, TFalha::GbakCodigo, kAcentos,
     falhaBackup("gbak.exe terminou com código de saída 2 (ver {log})"), {"BACKUP_START", "BACKUP_FAIL"},
     {"BKP_VELHO.FBK", "BKP_VELHO.zip"}, {"BKP_VELHO.log", "#.log"}, ""},
    {"gbak texto de falha", true, TFalha::GbakTexto, "bkp",
     falhaBackup("a saída do gbak.exe mostra uma falha (ver {log}); o backup concluído foi mantido em {falhou}"),
     {"BACKUP_START", "BACKUP_FAIL"}, {"BKP_VELHO.FBK", "BKP_VELHO.zip", "#.FBK.falhou"}, {"BKP_VELHO.log", "#.log"},
     ""},
    {"gbak tempo limite", true, TFalha::GbakTempo, kAcentos,
     falhaBackup("gbak.exe excedeu o tempo limite de 1 s por execução e foi encerrado"),
     {"BACKUP_START", "BACKUP_FAIL"}, {"BKP_VELHO.FBK", "BKP_VELHO.zip"}, {"BKP_VELHO.log", "#.log"}, ""},
    {"gbak nao inicia", true, TFalha::GbakNaoInicia, "bkp", falhaBackup("não foi possível iniciar ..."),
     {"BACKUP_START", "BACKUP_FAIL"}, kVelhosBackup, {"BKP_VELHO.log", "#.log"}, ""},
    {"7z codigo de saida", true, TFalha::SeteZipCodigo, kAcentos,
     juntar({kInicio, kBackup, {"(Info): Compactando backup"}, kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS", "COMPACTAR_START"}, {"BKP_VELHO.FBK", "BKP_VELHO.zip", "#.FBK"},
     {"BKP_VELHO.log", "#.log"}, "Falha ao compactar o backup: 2", true},
    {"7z tempo limite", true, TFalha::SeteZipTempo, "bkp",
     juntar({kInicio, kBackup, {"(Info): Compactando backup"}, kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS", "COMPACTAR_START"}, {"BKP_VELHO.FBK", "BKP_VELHO.zip", "#.FBK"},
     {"BKP_VELHO.log", "#.log"}, "Falha ao compactar o backup: 7z.exe excedeu o tempo limite de 5 s por execução e foi encerrado",
     true},
    {"7z ausente", true, TFalha::SeteZipAusente, "bkp", juntar({kInicio, kBackup, {"(Info): Compactando backup"}, kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS", "COMPACTAR_START"}, {"BKP_VELHO.FBK", "BKP_VELHO.zip", "#.FBK"},
     {"BKP_VELHO.log", "#.log"}, "Programa 7z não foi encontrado na pasta do Velto Menu", true},
    {"compactacao menor pelo 7z", true, TFalha::Nenhuma, kAcentos, juntar({kInicio, kBackup, kCompactacao, kRetencao, kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS", "COMPACTAR_START", "COMPACTAR_SUCCESS"}, {"BKP_VELHO.FBK", "#.zip"},
     {"BKP_VELHO.log"}, "", true},
    {"compactacao sem 7z", true, TFalha::SeteZipAusente, "bkp", juntar({kInicio, kBackup, kCompactacao, kRetencao, kFim}),
     {"BACKUP_START", "BACKUP_SUCCESS", "COMPACTAR_START", "COMPACTAR_SUCCESS"}, {"BKP_VELHO.FBK", "#.zip"},
     {"BKP_VELHO.log"}, ""},
};
// clang-format on

std::string trocar(std::string texto, const std::string& de, const std::string& para) {
  if (auto p = texto.find(de); p != std::string::npos) texto.replace(p, de.size(), para);
  return texto;
}

void esperarIgual(const std::string& obtida, const std::string& esperada, const std::string& onde) {
  if (esperada.ends_with("..."))
    EXPECT_EQ(obtida.rfind(esperada.substr(0, esperada.size() - 3), 0), 0u) << onde << ": " << obtida;
  else EXPECT_EQ(obtida, esperada) << onde;
}

class TProcessBackupWindows : public ::testing::TestWithParam<TCaso> {};

TEST_P(TProcessBackupWindows, LogsReportsAndLeavesTheFilesOfEachOutcome) {
  const TCaso& caso = GetParam();
  TCenario c(caso.pasta, caso.pasta == kAcentos ? "Programas Velto ç" : "Programas");
  test::TControlesFerramenta gbak{.registro = utf8(c.registros / "gbak.txt")};
  test::TControlesFerramenta seteZip{.registro = utf8(c.registros / "7z.txt")};
  switch (caso.falha) {
    case TFalha::GbakCodigo:
      gbak.saida = "gbak: cannot open\n";
      gbak.codigo = 2;
      break;
    case TFalha::GbakTexto: gbak.saida = "gbak:ERROR:Your user name and password are not defined.\n"; break;
    case TFalha::GbakTempo: gbak.espera = 600; break;
    case TFalha::GbakNaoInicia: fs::remove(c.programas / "gbak.exe"); break;
    case TFalha::SeteZipCodigo:
      seteZip.codigo = 2;
      seteZip.saida = "ERROR: fake archiver failure\n";
      break;
    case TFalha::SeteZipTempo: seteZip.espera = 600; break;
    case TFalha::SeteZipAusente: fs::remove(c.programas / "7z.exe"); break;
    case TFalha::Nenhuma: break;
  }
  c.gbak.controlar(gbak);
  c.seteZip.controlar(seteZip);
  // The limit holds for every tool: where 7z is to pass it, gbak gets the time of a slow start under wine.
  const int limite = caso.falha == TFalha::GbakTempo ? 1 : caso.falha == TFalha::SeteZipTempo ? 5 : 0;
  TProcessBackup job = c.job(caso.compactar, std::chrono::seconds{limite}, caso.menor);

  std::string erro;
  try {
    job.executarTarefa();
  } catch (const std::exception& e) {
    erro = e.what();
  }
  esperarIgual(erro, caso.erro, "error");

  const std::string logFerramenta = utf8(c.pastaLog / platform::pathFromUtf8(kBase + ".log"));
  const auto linhas = c.log->consumirTodas();
  ASSERT_EQ(linhas.size(), caso.linhas.size()) << ::testing::PrintToString(linhas);
  for (std::size_t i = 0; i < linhas.size(); ++i)
    esperarIgual(
        linhas[i],
        trocar(trocar(caso.linhas[i], "{log}", logFerramenta), "{falhou}", utf8(caminho(c.bkp, kBase + ".FBK.falhou"))),
        "line " + std::to_string(i));

  const auto relatorios = c.relatorios->reports();
  ASSERT_EQ(relatorios.size(), caso.relatorios.size()) << ::testing::PrintToString(relatorios);
  for (std::size_t i = 0; i < relatorios.size(); ++i) {
    EXPECT_EQ(relatorios[i].substr(0, relatorios[i].find('|')), caso.relatorios[i]);
    EXPECT_TRUE(relatorios[i].ends_with(": " + kEspecificacao)) << relatorios[i];
  }
  // A failed backup's report is its text and the database, nothing between: the reason is the log's.
  if (caso.relatorios.back() == "BACKUP_FAIL") {
    EXPECT_EQ(relatorios.back(), "BACKUP_FAIL|Falha no backup: " + kEspecificacao);
  }

  // Nothing half-written is left behind: no partial backup or archive, no restore folder (a backup gbak
  // finished is whole, and kept).
  std::set<std::string> pastaBackup, pastaLog;
  for (std::string n : caso.pastaBackup) pastaBackup.insert(trocar(n, "#", kBase));
  for (std::string n : caso.pastaLog) pastaLog.insert(trocar(n, "#", kBase));
  pastaBackup.insert("Log");
  EXPECT_EQ(test::fileNamesIn(c.bkp), pastaBackup);
  EXPECT_EQ(test::fileNamesIn(c.pastaLog), pastaLog);
  EXPECT_EQ(test::fileNamesIn(c.temporaria.path()),
            (std::set<std::string>{utf8(*platform::pathFromUtf8(caso.pasta).begin()), utf8(c.programas.filename()),
                                   "registros"}));

  const fs::path zip = caminho(c.bkp, kBase + ".zip");
  if (pastaBackup.contains(kBase + ".zip") && caso.menor) {
    EXPECT_EQ(conteudoArquivo(zip), (std::set<std::string>{kBase + ".FBK", kBase + ".log"}));
  } else if (pastaBackup.contains(kBase + ".zip")) {
    // Written by the job itself: the backup, then its tool log, under their names alone, Deflate, with no
    // extra field (Explorer refuses some that Unix archivers add); and 7z finds every entry sound.
    EXPECT_EQ(entradasZip(zip), (std::vector<TEntradaZip>{{kBase + ".FBK", 8, 0, 0}, {kBase + ".log", 8, 0, 0}}));
    std::string teste;
    EXPECT_EQ(test::runLinuxShell("7z t " + test::shellQuote(test::unixFileName(zip)), &teste), 0) << teste;
    EXPECT_NE(teste.find("Everything is Ok"), std::string::npos) << teste;
  }
  if (pastaLog.contains(kBase + ".log")) {
    const std::string texto = test::readFile(platform::pathFromUtf8(logFerramenta));
    if (caso.falha == TFalha::GbakCodigo) {
      EXPECT_EQ(texto, "gbak: cannot open\r\n") << "the tool's own line ends";
    }
    if (caso.falha == TFalha::GbakTempo || caso.falha == TFalha::GbakNaoInicia) {
      // The tool wrote nothing of why it ended: the tool log says it, for whoever opens only that file.
      EXPECT_EQ(texto, linhas[3].substr(std::string("(Erro): Erro: ").size()) + "\n");
    }
    EXPECT_EQ(texto.find(kSenha), std::string::npos) << texto;
  }

  // gbak ran with the maintenance user and its password in the environment, never on its command line.
  if (caso.falha != TFalha::GbakNaoInicia) {
    const auto gbak = test::linhasDe(test::readFile(c.registros / "gbak.txt"));
    ASSERT_EQ(gbak.size(), 9u) << ::testing::PrintToString(gbak);
    EXPECT_EQ(std::vector<std::string>(gbak.begin(), gbak.begin() + 6),
              (std::vector<std::string>{"-b", "-g", "-l", "-t", "-v", kEspecificacao}));
    EXPECT_EQ(platform::pathFromUtf8(gbak[6]).parent_path(), c.bkp);
    EXPECT_EQ(gbak[7], "ISC_USER=" + kUsuario);
    EXPECT_EQ(gbak[8], "ISC_PASSWORD=" + kSenha);
  }
  const bool seteZipRodou =
      caso.compactar && caso.menor &&
      (caso.falha == TFalha::Nenhuma || caso.falha == TFalha::SeteZipCodigo || caso.falha == TFalha::SeteZipTempo);
  ASSERT_EQ(fs::exists(c.registros / "7z.txt"), seteZipRodou);
  if (seteZipRodou) {
    const auto seteZip = test::linhasDe(test::readFile(c.registros / "7z.txt"));
    ASSERT_EQ(seteZip.size(), 7u) << ::testing::PrintToString(seteZip);
    EXPECT_EQ(seteZip[0], "a");
    EXPECT_EQ(seteZip[1], "-tzip");
    EXPECT_EQ(platform::pathFromUtf8(seteZip[2]).parent_path(), c.bkp);
    EXPECT_EQ(seteZip[3], utf8(caminho(c.bkp, kBase + ".FBK")));
    EXPECT_EQ(seteZip[4], logFerramenta);
    EXPECT_EQ(seteZip[5], "ISC_USER=") << "only gbak gets the login";
    EXPECT_EQ(seteZip[6], "ISC_PASSWORD=");
  }
  for (const auto& linha : linhas) EXPECT_EQ(linha.find(kSenha), std::string::npos) << linha;
  for (const auto& relatorio : relatorios) EXPECT_EQ(relatorio.find(kSenha), std::string::npos) << relatorio;
}

// The check passes where the replacement can run, and leaves nothing in the database's folder.
TEST(ArquivosBancoWindows, TheSwapCheckPassesAndLeavesNothing) {
  test::TTempDir pasta;
  const fs::path banco = caminho(pasta.path(), "AÇÃO São José ñ.FDB");
  test::writeFile(banco, "vivo");
  TArquivosBanco arquivos;
  EXPECT_NO_THROW(arquivos.verificarTroca(banco));
  EXPECT_EQ(test::fileNamesIn(pasta.path()), (std::set<std::string>{"AÇÃO São José ñ.FDB"}));
  EXPECT_EQ(test::readFile(banco), "vivo");
}

// A replacement cut off at each of its steps, made with the real file operations, and the next start's
// repair: the live path ends with a complete database, the right one, with the old file's attributes; an
// older safety copy gives way only to the database that was replaced.
TEST(ArquivosBancoWindows, TheNextStartRepairsAReplacementCutOffAtAnyStep) {
  enum class TPasso { copiando, preparado, entreAsRenomeacoes, substituido };
  struct TCaso {
    std::string nome;
    TPasso passo;
    std::string vivo, copiaSeguranca;
    std::string linha;
  };
  const TCaso casos[] = {
      {"durante a copia", TPasso::copiando, "antigo", "mais antigo",
       "(Info): Removida a cópia provisória de uma substituição interrompida: "},
      {"antes da substituicao", TPasso::preparado, "antigo", "mais antigo",
       "(Info): Substituição interrompida desfeita: "},
      {"entre as renomeacoes", TPasso::entreAsRenomeacoes, "novo", "antigo",
       "(Info): Substituição interrompida concluída: "},
      {"antes da copia de seguranca", TPasso::substituido, "novo", "antigo",
       "(Info): Substituição interrompida concluída: "},
  };
  // Read-only as well: the staged copy takes the attribute (wine also gives it to a copy of a read-only
  // file's access list), and must still go when the replacement is undone.
  constexpr DWORD kAtributos = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    test::TTempDir raiz;
    const fs::path servidor = caminho(raiz.path(), "Dados ç");
    fs::create_directories(servidor);
    const fs::path banco = caminho(servidor, "AÇÃO São José ñ.FDB");
    const fs::path copiaSeguranca = caminho(servidor, "AÇÃO São José ñ.fdb.ant");
    const fs::path restaurado = raiz / "restaurado.fdb";
    test::writeFile(banco, "antigo");
    test::writeFile(copiaSeguranca, "mais antigo");
    test::writeFile(restaurado, "novo");
    ASSERT_TRUE(::SetFileAttributesW(banco.c_str(), kAtributos));

    TArquivosBanco arquivos([&] { return caso.passo != TPasso::entreAsRenomeacoes; });
    const fs::path provisorio = arquivos.copiarParaTemporario(restaurado, banco);
    if (caso.passo != TPasso::copiando) {
      const std::string numero = std::to_string(platform::fileVersion(provisorio)->inode);
      const fs::path troca = platform::pathFromUtf8(utf8(banco) + "." + numero + ".troca");
      const fs::path antigo = platform::pathFromUtf8(utf8(banco) + "." + numero + ".antigo");
      arquivos.renomear(provisorio, troca);
      if (caso.passo == TPasso::entreAsRenomeacoes) {
        EXPECT_THROW(arquivos.substituir(banco, troca, antigo), std::system_error);
        EXPECT_FALSE(fs::exists(banco));
      }
      if (caso.passo == TPasso::substituido) arquivos.substituir(banco, troca, antigo);
    }

    auto linhas = std::make_shared<test::TRecordingLog>();
    TAmbienteJob ambiente;
    ambiente.pastaTemporaria = raiz.path();
    ambiente.addLogBackup = std::make_shared<test::TRecordingAddLogBackup>();
    TProcessBackup job(linhas,
                       {.host = "localhost",
                        .banco = utf8(banco),
                        .caminhoBackup = utf8(raiz.path()),
                        .caminhoLog = utf8(raiz.path()),
                        .prefixo = "BKP_",
                        .extensao = "FBK",
                        .gbak = "gbak.exe",
                        .gfix = "gfix.exe",
                        .qtdeDiasBackup = 1,
                        .restaurar = true,
                        .substituir = true,
                        .manutencao = {kUsuario, kSenha}},
                       ambiente);
    job.recuperarPasseInterrompido();

    EXPECT_EQ(test::fileNamesIn(servidor), (std::set<std::string>{"AÇÃO São José ñ.FDB", "AÇÃO São José ñ.fdb.ant"}));
    EXPECT_EQ(test::readFile(banco), caso.vivo);
    EXPECT_EQ(::GetFileAttributesW(banco.c_str()) & kAtributos, kAtributos);
    EXPECT_EQ(test::readFile(copiaSeguranca), caso.copiaSeguranca);
    const auto l = linhas->lines();
    EXPECT_TRUE(linhas->consumirComeco(caso.linha)) << ::testing::PrintToString(l);
    // The temporary folder goes whole.
    for (const auto& nome : test::fileNamesIn(servidor))
      ::SetFileAttributesW((servidor / platform::pathFromUtf8(nome)).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// A staged copy that cannot be removed (another process holds it open) is named in an error line, never
// said to be removed, and goes at the next start once it is free.
TEST(ArquivosBancoWindows, AStagedCopyThatCannotBeRemovedIsSaidSoAndGoesAtTheNextStart) {
  test::TTempDir raiz;
  const fs::path servidor = caminho(raiz.path(), "Dados ç");
  fs::create_directories(servidor);
  const fs::path banco = caminho(servidor, "AÇÃO.FDB");
  test::writeFile(banco, "vivo");
  test::writeFile(raiz / "restaurado.fdb", "restaurado");
  TArquivosBanco arquivos;
  const fs::path provisorio = arquivos.copiarParaTemporario(raiz / "restaurado.fdb", banco);
  const std::string numero = std::to_string(platform::fileVersion(provisorio)->inode);
  const fs::path troca = platform::pathFromUtf8(utf8(banco) + "." + numero + ".troca");
  arquivos.renomear(provisorio, troca);
  ASSERT_TRUE(::SetFileAttributesW(troca.c_str(), FILE_ATTRIBUTE_READONLY));

  const auto partida = [&](const std::shared_ptr<test::TRecordingLog>& linhas) {
    TAmbienteJob ambiente;
    ambiente.pastaTemporaria = raiz.path();
    ambiente.addLogBackup = std::make_shared<test::TRecordingAddLogBackup>();
    TProcessBackup job(linhas,
                       {.host = "localhost",
                        .banco = utf8(banco),
                        .caminhoBackup = utf8(raiz.path()),
                        .caminhoLog = utf8(raiz.path()),
                        .prefixo = "BKP_",
                        .extensao = "FBK",
                        .gbak = "gbak.exe",
                        .gfix = "gfix.exe",
                        .qtdeDiasBackup = 1,
                        .restaurar = true,
                        .substituir = true,
                        .manutencao = {kUsuario, kSenha}},
                       ambiente);
    job.recuperarPasseInterrompido();
  };

  HANDLE leitor = ::CreateFileW(troca.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(leitor, INVALID_HANDLE_VALUE);
  auto presa = std::make_shared<test::TRecordingLog>();
  partida(presa);
  ::CloseHandle(leitor);
  EXPECT_TRUE(fs::exists(troca));
  EXPECT_EQ(test::readFile(banco), "vivo");
  const auto l = presa->lines();
  ASSERT_EQ(l.size(), 1u) << ::testing::PrintToString(l);
  EXPECT_EQ(l[0].rfind("(Erro): Cópia de uma substituição interrompida não removida (o banco segue em uso): " +
                           utf8(troca) + ": ",
                       0),
            0u)
      << l[0];
  EXPECT_EQ(l[0].find("removida a cópia"), std::string::npos) << l[0];
  presa->consumirTodas();

  auto livre = std::make_shared<test::TRecordingLog>();
  partida(livre);
  EXPECT_EQ(test::fileNamesIn(servidor), (std::set<std::string>{"AÇÃO.FDB"}));
  EXPECT_EQ(test::readFile(banco), "vivo");
  EXPECT_TRUE(livre->consumirComeco("(Info): Substituição interrompida desfeita: " + utf8(banco) +
                                    " (removida a cópia " + utf8(troca.filename()) + ")"))
      << ::testing::PrintToString(livre->lines());
}

INSTANTIATE_TEST_SUITE_P(Ferramentas, TProcessBackupWindows, ::testing::ValuesIn(kCasos), [](const auto& info) {
  std::string n = info.param.nome;
  for (char& ch : n)
    if (ch == ' ') ch = '_';
  return n;
});

// What the archive writer leaves when the pass is killed while it writes: its own temporary file beside
// the archive's temporary name, in the form it has on Windows ("." and eight hexadecimal digits), which
// the next start removes with the temporary name itself.
TEST(CompactadorWindows, TheWritersTemporaryFileOfAKilledPassGoesAtTheNextStart) {
  test::TTempDir tmp;
  const fs::path pasta = caminho(tmp.path(), "Cópias");
  fs::create_directories(pasta);
  const fs::path backup = caminho(pasta, kBase + ".FBK");
  std::string conteudo;
  for (int i = 0; i < 200000; ++i) conteudo += std::to_string(i * 7919 % 10007) + ";";
  test::writeFile(backup, conteudo);
  const fs::path parcial = caminho(pasta, kBase + ".zip.parcial");
  std::set<std::string> duranteAEscrita;
  EXPECT_THROW(gravarZip(parcial, {backup}, 6,
                         [&] {
                           for (const auto& nome : test::fileNamesIn(pasta))
                             if (nome != kBase + ".FBK") duranteAEscrita.insert(nome);
                           return !duranteAEscrita.empty();
                         }),
               std::runtime_error);
  ASSERT_EQ(duranteAEscrita.size(), 1u) << ::testing::PrintToString(duranteAEscrita);
  const std::string temporario = *duranteAEscrita.begin();
  const std::string inicio = kBase + ".zip.parcial.";
  ASSERT_EQ(temporario.rfind(inicio, 0), 0u) << temporario;
  EXPECT_EQ(temporario.size(), inicio.size() + 8) << temporario;
  EXPECT_EQ(temporario.find_first_not_of("0123456789abcdef", inicio.size()), std::string::npos) << temporario;

  // As a kill leaves them: the writer's file and the archive's temporary name; a file of another form stays.
  for (const std::string& nome : {temporario, kBase + ".zip.parcial", kBase + ".zip.parcial.antigo.x"})
    test::writeFile(caminho(pasta, nome), "cortado");
  auto linhas = std::make_shared<test::TRecordingLog>();
  TAmbienteJob ambiente;
  ambiente.pastaTemporaria = tmp.path();
  ambiente.addLogBackup = std::make_shared<test::TRecordingAddLogBackup>();
  TProcessBackup job(linhas,
                     {.host = "localhost",
                      .banco = kBanco,
                      .caminhoBackup = utf8(pasta),
                      .caminhoLog = utf8(pasta),
                      .prefixo = "BKP_",
                      .extensao = "FBK",
                      .gbak = "gbak.exe",
                      .gfix = "gfix.exe",
                      .qtdeDiasBackup = 1,
                      .manutencao = {kUsuario, kSenha}},
                     ambiente);
  job.recuperarPasseInterrompido();
  EXPECT_EQ(test::fileNamesIn(pasta), (std::set<std::string>{kBase + ".FBK", kBase + ".zip.parcial.antigo.x"}));
  EXPECT_EQ(linhas->lines(), std::vector<std::string>{});
}

// The writer itself in a folder whose name is outside the ANSI code page, as the job uses it: an archive
// begun with the backup while the restore runs and given the tool log later, over the first file.
TEST(CompactadorWindows, AnArchiveBegunEarlyTakesTheLogLaterInAnAccentedFolder) {
  test::TTempDir tmp;
  const fs::path pasta = caminho(tmp.path(), "Cópias Ω");
  fs::create_directories(pasta);
  const fs::path backup = caminho(pasta, "BKP_AÇÃO.FBK"), log = caminho(pasta, "BKP_AÇÃO.log");
  std::string conteudo;
  for (int i = 0; i < 20000; ++i) conteudo += "linha " + std::to_string(i * 7919 % 10007) + ";";
  test::writeFile(backup, conteudo);
  test::writeFile(log, "gbak:finishing\r\n");
  const fs::path zip = caminho(pasta, "BKP_AÇÃO.zip");
  gravarZip(zip, {backup}, 6, [] { return false; });
  gravarZip(zip, {log}, 6, [] { return false; });
  EXPECT_EQ(entradasZip(zip), (std::vector<TEntradaZip>{{"BKP_AÇÃO.FBK", 8, 0, 0}, {"BKP_AÇÃO.log", 8, 0, 0}}));
  EXPECT_EQ(test::fileNamesIn(pasta), (std::set<std::string>{"BKP_AÇÃO.FBK", "BKP_AÇÃO.log", "BKP_AÇÃO.zip"}));
  const std::string linux = test::unixFileName(zip);
  std::string saida;
  EXPECT_EQ(test::runLinuxShell("7z t " + test::shellQuote(linux), &saida), 0) << saida;
  EXPECT_EQ(test::runLinuxShell("7z x -so " + test::shellQuote(linux) + " " + test::shellQuote("BKP_AÇÃO.FBK"), &saida),
            0);
  EXPECT_EQ(saida, conteudo);

  // Cancelled, it leaves the archive as it was and nothing beside it.
  const std::string antes = test::readFile(zip);
  EXPECT_THROW(gravarZip(zip, {backup}, 6, [] { return true; }), std::runtime_error);
  EXPECT_EQ(test::readFile(zip), antes);
  EXPECT_EQ(test::fileNamesIn(pasta), (std::set<std::string>{"BKP_AÇÃO.FBK", "BKP_AÇÃO.log", "BKP_AÇÃO.zip"}));
}

}  // namespace
