/*
 * Tests TLogFile, a log that writes lines of the form "dd/mm/yyyy hh:mm:ss (Info|Erro): text"
 * ending in CRLF, either into a daily file named from the local date or into the plain name it was
 * given. Before a line it deletes the oldest files matching the log's name pattern, so that five
 * remain, judged by modification time. Write failures end on standard error, not in exceptions.
 * The injected clock (relogio) and system calls (TLogFileCalls) make dates and failures
 * repeatable. Each test works in its own TTempDir, so the counts of files in a folder are exact.
 */
#include "log/LogFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "platform/ArquivoLog.h"
#include "platform/Espera.h"
#include "platform/TextoSistema.h"
#include "support/TestSupport.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using test::readFile;
using test::TRecordingLog;
using test::TTempDir;
using test::writeFile;

// Builds a time point from local calendar fields, so stamps and daily names come out the same in
// any time zone; the hour defaults to noon.
system_clock::time_point horaLocal(int ano, int mes, int dia, int hora = 12, int minuto = 0, int segundo = 0) {
  return test::horaLocal(ano, mes, dia, hora, minuto, segundo);
}

// A clock that gives the listed times one after the other and then stays on the last.
TLogClock relogio(std::vector<system_clock::time_point> tempos) {
  // Shared through a shared_ptr because TLogClock is copied by value into the log, and every copy
  // must advance the same position; the mutex lets several writer threads read the clock.
  struct TEstado {
    std::mutex mutex;
    std::vector<system_clock::time_point> lista;
    std::size_t proximo = 0;
  };
  auto e = std::make_shared<TEstado>();
  e->lista = std::move(tempos);
  return [e] {
    std::lock_guard lock(e->mutex);
    // proximo grows past the end and min() pins the index to the last entry: with {t1, t2} the
    // calls return t1, t2, t2, t2… The list must not be empty, since size() - 1 would wrap.
    return e->lista[std::min(e->proximo++, e->lista.size() - 1)];
  };
}

// Sets the modification time, which is what cleanup ranks by; the system time is moved to
// file_clock and cast to the file-time duration that last_write_time takes.
void envelhecer(const fs::path& arquivo, system_clock::time_point quando) {
  fs::last_write_time(
      arquivo, std::chrono::time_point_cast<fs::file_time_type::duration>(std::chrono::file_clock::from_sys(quando)));
}

const std::string kServico = "VeltoBackupTool";

// Uses the real clock, so the daily name is not known in advance and is looked for under the dates
// both before and after the writes.
TEST(TLogFileLine, ExactBytesWithRealClockNoBomAndUtf8) {
  TTempDir dir;
  auto antes = system_clock::now();
  {
    TLogFile log(platform::utf8FromPath(dir / "VeltoBackupTool.log"));
    log.info("Iniciado.");
    log.error("Inicializando serviço");
  }
  auto depois = system_clock::now();
  // The file is the one of today (or of tomorrow when the test ran across midnight).
  fs::path arquivo;
  for (auto quando : {antes, depois}) {
    const std::tm tm = platform::localTime(quando);
    char nome[64];
    std::snprintf(nome, sizeof nome, "VeltoBackupTool_%04d_%02d_%02d.log", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    // When both candidates exist, the later one (depois) wins, which is the file the second line
    // went to.
    if (fs::exists(dir / nome)) arquivo = dir / nome;
  }
  ASSERT_FALSE(arquivo.empty()) << "no daily file in " << dir.path();
  std::string bytes = readFile(arquivo);
  // The whole file must match, so any extra byte, missing CR or reordered line fails; "\xC3\xA7"
  // is the UTF-8 form of the ç in the message.
  static const std::regex linhas(
      "\\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}:\\d{2} \\(Info\\): Iniciado\\.\r\n"
      "\\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}:\\d{2} \\(Erro\\): Inicializando servi\xC3\xA7o\r\n");
  EXPECT_TRUE(std::regex_match(bytes, linhas)) << bytes;
  // A UTF-8 byte order mark at the start would break the regex match above only if it were
  // present, so it is also checked on its own.
  EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
}

TEST(TLogFileLine, AValueWithControlCharactersStaysOnItsOwnLine) {
  // A configured name with CR/LF would otherwise forge a line of the log.
  EXPECT_EQ(escaparControles("a\r\n01/01/2017 00:00:00 (Info): forjada"), "a\\r\\n01/01/2017 00:00:00 (Info): forjada");
  // Ten bytes so the trailing NUL is part of the input: ESC, DEL and NUL become \xNN escapes,
  // while the tab is kept as is.
  EXPECT_EQ(escaparControles(std::string("x\x1b[2Jy\x7f\tz\0", 10)), "x\\x1B[2Jy\\x7F\tz\\x00");
  // Bytes of a UTF-8 character and a backslash are not control characters and pass through
  // unchanged.
  EXPECT_EQ(escaparControles("servi\xC3\xA7o C:\\Dados"), "servi\xC3\xA7o C:\\Dados");

  TTempDir dir;
  TLogFile log(platform::utf8FromPath(dir / "VeltoBackupTool.log"), false);
  log.error("Banco: X\r\n01/01/2017 00:00:00 (Info): Backup finalizado");
  const std::string bytes = readFile(dir / "VeltoBackupTool.log");
  // The forged CR/LF was escaped, so the only newline left is the one that ends the real line.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 1) << bytes;
  EXPECT_NE(bytes.find("(Erro): Banco: X\\r\\n01/01/2017"), std::string::npos) << bytes;
}

// One date case: the local time fields, the daily file name expected and the stamp expected at the
// start of the line.
struct TCasoData {
  int ano, mes, dia, hora, minuto, segundo;
  const char* arquivo;
  const char* carimbo;
};

// gtest prints a parameter with PrintTo in failure messages; the stamp identifies the case.
void PrintTo(const TCasoData& c, std::ostream* os) { *os << c.carimbo; }

class TLogFileDate : public ::testing::TestWithParam<TCasoData> {};

TEST_P(TLogFileDate, FileNameAndStampComeFromLocalTime) {
  const TCasoData& c = GetParam();
  TTempDir dir;
  auto quando = horaLocal(c.ano, c.mes, c.dia, c.hora, c.minuto, c.segundo);
  // The clock always gives `quando`, so the name and the stamp come from the same instant.
  TLogFile log(platform::utf8FromPath(dir / "VeltoBackupTool.log"), nullptr, true, relogio({quando}));
  log.info("Iniciado.");
  EXPECT_EQ(log.nomeArquivo(quando), dir / c.arquivo);
  // Only the daily file exists; the plain name given to the constructor is never created in daily
  // mode.
  EXPECT_EQ(test::fileNamesIn(dir.path()), std::set<std::string>{c.arquivo});
  EXPECT_EQ(readFile(dir / c.arquivo), std::string(c.carimbo) + " (Info): Iniciado.\r\n");
}

// Cases cover a plain day, a day starting at midnight, the last second of a year and a leap day.
INSTANTIATE_TEST_SUITE_P(
    Datas, TLogFileDate,
    ::testing::Values(TCasoData{2017, 7, 24, 13, 5, 9, "VeltoBackupTool_2017_07_24.log", "24/07/2017 13:05:09"},
                      TCasoData{2017, 1, 2, 0, 0, 0, "VeltoBackupTool_2017_01_02.log", "02/01/2017 00:00:00"},
                      TCasoData{2016, 12, 31, 23, 59, 59, "VeltoBackupTool_2016_12_31.log", "31/12/2016 23:59:59"},
                      TCasoData{2024, 2, 29, 9, 8, 7, "VeltoBackupTool_2024_02_29.log", "29/02/2024 09:08:07"}),
    [](const auto& info) { return std::string(info.param.arquivo).substr(16, 10); });

// Each constructor overload and the file it is expected to create.
struct TCasoConstrutor {
  const char* nome;
  std::function<std::unique_ptr<TLogFile>(const std::string&)> criar;
  const char* arquivoEsperado;  // relative to the test folder; "" means the daily name
};

TEST(TLogFileConstructor, FormsChooseDailyOrPlainName) {
  auto hoje = system_clock::now();
  const std::vector<TCasoConstrutor> casos = {
      {"name only", [](const std::string& n) { return std::make_unique<TLogFile>(n); }, ""},
      {"name and true", [](const std::string& n) { return std::make_unique<TLogFile>(n, true); }, ""},
      {"name and false", [](const std::string& n) { return std::make_unique<TLogFile>(n, false); },
       "sub/VeltoBackupTool.log"},
      {"full form, false",
       [](const std::string& n) { return std::make_unique<TLogFile>(n, std::make_shared<TLogNull>(), false); },
       "sub/VeltoBackupTool.log"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TTempDir dir;
    // The "sub" folder does not exist yet, which shows the constructor creates it.
    fs::path nome = dir / "sub" / "VeltoBackupTool.log";
    auto log = c.criar(platform::utf8FromPath(nome));
    // The folder exists at once; the file only with the first line.
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
    // For daily cases the expected name is derived through the log itself, and must differ from
    // the plain name.
    fs::path esperado = *c.arquivoEsperado ? dir / c.arquivoEsperado : log->nomeArquivo(hoje);
    if (!*c.arquivoEsperado) {
      EXPECT_NE(esperado.filename(), "VeltoBackupTool.log");
    }
    log->info("x");
    // Allow for midnight between `hoje` and the line.
    if (!*c.arquivoEsperado && !fs::exists(esperado)) esperado = log->nomeArquivo(system_clock::now());
    EXPECT_TRUE(fs::exists(esperado)) << esperado;
    // Exactly one file: a daily log never also creates the plain name.
    EXPECT_EQ(test::fileNamesIn(dir / "sub").size(), 1u);
  }
}

TEST(TLogFileConstructor, NameWithoutFolderWritesIntoCurrentFolder) {
  TTempDir dir;
  TTempDir outro;
  fs::path anterior = fs::current_path();
  // Restores the working folder when the test leaves, including by a failed ASSERT; declared after
  // both TTempDirs, it is destroyed first, so the process leaves `dir` before that folder is
  // removed.
  struct TVolta {
    fs::path p;
    ~TVolta() { fs::current_path(p); }
  } volta{anterior};
  fs::current_path(dir.path());
  // A bare file name with the daily name turned off, resolved against the folder current at this
  // point.
  TLogFile log("VeltoBackupTool.log", nullptr, false);
  log.info("primeira");
  // The folder is the one current at construction, even when the process moves on.
  fs::current_path(outro.path());
  log.info("segunda");
  ASSERT_TRUE(fs::exists(dir / "VeltoBackupTool.log"));
  // Nothing was written into the folder that became current later.
  EXPECT_TRUE(fs::is_empty(outro.path()));
  auto linhas = test::linhasDe(readFile(dir / "VeltoBackupTool.log"), "\r\n");
  ASSERT_EQ(linhas.size(), 2u);
  EXPECT_TRUE(linhas[1].ends_with(" (Info): segunda"));
}

// The clock gives 23:59:59 on the first read and 00:00:00 of the next day after that.
TEST(TLogFileMidnight, LineAcrossMidnightKeepsTheDayReadFirst) {
  TTempDir dir;
  TLogFile log(platform::utf8FromPath(dir / "VeltoBackupTool.log"), nullptr, true,
               relogio({horaLocal(2017, 7, 24, 23, 59, 59), horaLocal(2017, 7, 25, 0, 0, 0)}));
  log.info("virada");
  // The file name was read first (the 24th) and the stamp second (the 25th), so one line can carry
  // the next day's stamp in the previous day's file.
  EXPECT_EQ(test::fileNamesIn(dir.path()), std::set<std::string>{"VeltoBackupTool_2017_07_24.log"});
  EXPECT_EQ(readFile(dir / "VeltoBackupTool_2017_07_24.log"), "25/07/2017 00:00:00 (Info): virada\r\n");
  // The next line reads the new day for its name.
  log.info("depois");
  EXPECT_EQ(readFile(dir / "VeltoBackupTool_2017_07_25.log"), "25/07/2017 00:00:00 (Info): depois\r\n");
}

// An existing log file set up before the test, with the July day its modification time is set to.
struct TArquivoAntigo {
  std::string nome;
  int diaDeJulho;  // day of July 2017 of its last modification
};

// One cleanup case: the files set up and the names expected to survive.
struct TCasoLimpeza {
  const char* nome;
  std::vector<TArquivoAntigo> arquivos;
  std::set<std::string> restantes;  // besides the file of the new line
};

void PrintTo(const TCasoLimpeza& c, std::ostream* os) { *os << c.nome; }

class TLogFileCleanup : public ::testing::TestWithParam<TCasoLimpeza> {};

TEST_P(TLogFileCleanup, KeepsTheFiveNewestDaysBeforeTheLine) {
  const TCasoLimpeza& c = GetParam();
  TTempDir dir;
  // A folder whose name fits the pattern, holding a file, to show cleanup neither counts nor
  // descends into folders.
  fs::create_directories(dir / "VeltoBackupTool_pasta.log");
  writeFile(dir / "VeltoBackupTool_pasta.log" / "VeltoBackupTool_2017_01_01.log", "sub\r\n");
  for (const auto& a : c.arquivos) {
    writeFile(dir / a.nome, "antigo\r\n");
    // Hour 10 of the given July day; the new line comes on 1 August, later than all of them.
    envelhecer(dir / a.nome, horaLocal(2017, 7, a.diaDeJulho, 10));
  }
  // A daily log whose clock stays at 1 August 2017, 09:00, so the new file is
  // VeltoBackupTool_2017_08_01.log.
  TLogFile log(platform::utf8FromPath(dir / "VeltoBackupTool.log"), nullptr, true, relogio({horaLocal(2017, 8, 1, 9)}));
  log.info("novo");

  auto esperados = c.restantes;
  esperados.insert("VeltoBackupTool_2017_08_01.log");
  esperados.insert("VeltoBackupTool_pasta.log");  // a folder is never counted nor deleted
  EXPECT_EQ(test::fileNamesIn(dir.path()), esperados);
  EXPECT_TRUE(fs::exists(dir / "VeltoBackupTool_pasta.log" / "VeltoBackupTool_2017_01_01.log"));
  // Surviving files keep their contents; cleanup only deletes, never rewrites.
  for (const auto& nome : c.restantes) EXPECT_EQ(readFile(dir / nome), "antigo\r\n") << nome;
}

// Traced for ModificationDayNotNameDecides: the modification days are 1, 2, 9, 8, 20, 21, 22 and
// 3; the five newest are 22, 21, 20, 9 and 8, so the files dated by name 07_20, 07_19 and 07_04
// are deleted.
INSTANTIATE_TEST_SUITE_P(
    Casos, TLogFileCleanup,
    ::testing::Values(TCasoLimpeza{"FiveKeptAsTheyAre",
                                   {{"VeltoBackupTool_2017_07_01.log", 1},
                                    {"VeltoBackupTool_2017_07_02.log", 2},
                                    {"VeltoBackupTool_2017_07_03.log", 3},
                                    {"VeltoBackupTool_2017_07_04.log", 4},
                                    {"VeltoBackupTool_2017_07_05.log", 5}},
                                   {"VeltoBackupTool_2017_07_01.log", "VeltoBackupTool_2017_07_02.log",
                                    "VeltoBackupTool_2017_07_03.log", "VeltoBackupTool_2017_07_04.log",
                                    "VeltoBackupTool_2017_07_05.log"}},
                      TCasoLimpeza{"SixLoseTheOldestDay",
                                   {{"VeltoBackupTool_2017_07_01.log", 1},
                                    {"VeltoBackupTool_2017_07_02.log", 2},
                                    {"VeltoBackupTool_2017_07_03.log", 3},
                                    {"VeltoBackupTool_2017_07_04.log", 4},
                                    {"VeltoBackupTool_2017_07_05.log", 5},
                                    {"VeltoBackupTool_2017_07_06.log", 6}},
                                   {"VeltoBackupTool_2017_07_02.log", "VeltoBackupTool_2017_07_03.log",
                                    "VeltoBackupTool_2017_07_04.log", "VeltoBackupTool_2017_07_05.log",
                                    "VeltoBackupTool_2017_07_06.log"}},
                      // The modification day decides, not the date in the name; any name matching the pattern counts.
                      TCasoLimpeza{
                          "ModificationDayNotNameDecides",
                          {{"VeltoBackupTool_2017_07_20.log", 1},
                           {"VeltoBackupTool_2017_07_19.log", 2},
                           {"VeltoBackupTool.log", 9},
                           {"VeltoBackupTool-copia.log", 8},
                           {"VeltoBackupTool_2017_07_01.log", 20},
                           {"VeltoBackupTool_2017_07_02.log", 21},
                           {"VeltoBackupTool_2017_07_03.log", 22},
                           {"VeltoBackupTool_2017_07_04.log", 3}},
                          {"VeltoBackupTool.log", "VeltoBackupTool-copia.log", "VeltoBackupTool_2017_07_01.log",
                           "VeltoBackupTool_2017_07_02.log", "VeltoBackupTool_2017_07_03.log"}},
                      // Other names, another extension or a prefix in front do not match and stay (another case depends
                      // on the file system: OldLogsInAnotherCaseAreCleanedWhereNamesIgnoreCase).
                      TCasoLimpeza{"NonMatchingFilesUntouchedAndNotCounted",
                                   {{"VeltoBackupTool_2017_07_01.log", 1},
                                    {"VeltoBackupTool_2017_07_02.log", 2},
                                    {"VeltoBackupTool_2017_07_03.log", 3},
                                    {"VeltoBackupTool_2017_07_04.log", 4},
                                    {"VeltoBackupTool_2017_07_05.log", 5},
                                    {"outro.log", 1},
                                    {"VeltoBackupTool_2017_07_06.txt", 1},
                                    {"VeltoBackupTool_2017_07_07.log.bak", 1},
                                    {"xVeltoBackupTool_2017_07_09.log", 1}},
                                   {"VeltoBackupTool_2017_07_01.log", "VeltoBackupTool_2017_07_02.log",
                                    "VeltoBackupTool_2017_07_03.log", "VeltoBackupTool_2017_07_04.log",
                                    "VeltoBackupTool_2017_07_05.log", "outro.log", "VeltoBackupTool_2017_07_06.txt",
                                    "VeltoBackupTool_2017_07_07.log.bak", "xVeltoBackupTool_2017_07_09.log"}},
                      TCasoLimpeza{"EightCutToFive",
                                   {{"VeltoBackupTool_2017_07_01.log", 1},
                                    {"VeltoBackupTool_2017_07_02.log", 2},
                                    {"VeltoBackupTool_2017_07_03.log", 3},
                                    {"VeltoBackupTool_2017_07_04.log", 4},
                                    {"VeltoBackupTool_2017_07_05.log", 5},
                                    {"VeltoBackupTool_2017_07_06.log", 6},
                                    {"VeltoBackupTool_2017_07_07.log", 7},
                                    {"VeltoBackupTool_2017_07_08.log", 8}},
                                   {"VeltoBackupTool_2017_07_04.log", "VeltoBackupTool_2017_07_05.log",
                                    "VeltoBackupTool_2017_07_06.log", "VeltoBackupTool_2017_07_07.log",
                                    "VeltoBackupTool_2017_07_08.log"}}),
    [](const auto& info) { return std::string(info.param.nome); });

// Five old days already fill the limit. The first line of 1 August deletes nothing before writing,
// leaving six files; the second line sees six and deletes the oldest.
TEST(TLogFileRotation, NewDayBrieflyLeavesSixThenFive) {
  TTempDir dir;
  for (int d = 1; d <= 5; ++d) {
    std::string nome = "VeltoBackupTool_2017_07_0" + std::to_string(d) + ".log";
    writeFile(dir / nome, "antigo\r\n");
    envelhecer(dir / nome, horaLocal(2017, 7, d, 10));
  }
  TLogFile log(platform::utf8FromPath(dir / "VeltoBackupTool.log"), nullptr, true, relogio({horaLocal(2017, 8, 1, 9)}));
  log.info("primeira do dia");
  EXPECT_EQ(test::fileNamesIn(dir.path()).size(), 6u);
  log.info("segunda");
  auto nomes = test::fileNamesIn(dir.path());
  EXPECT_EQ(nomes.size(), 5u);
  EXPECT_FALSE(nomes.contains("VeltoBackupTool_2017_07_01.log"));
  EXPECT_TRUE(nomes.contains("VeltoBackupTool_2017_08_01.log"));
  // Both lines went into the same daily file.
  EXPECT_EQ(test::linhasDe(readFile(dir / "VeltoBackupTool_2017_08_01.log"), "\r\n").size(), 2u);
}

// Six old files plus the plain name. Before "um", the oldest of six (07_01) goes; before "dois",
// the plain file, which matches the pattern too and is now newest, makes six again, so 07_02 goes.
TEST(TLogFileRotation, PlainNameStillCleansWithThePattern) {
  TTempDir dir;
  for (int d = 1; d <= 6; ++d) {
    std::string nome = "VeltoBackupTool_2017_07_0" + std::to_string(d) + ".log";
    writeFile(dir / nome, "antigo\r\n");
    envelhecer(dir / nome, horaLocal(2017, 7, d, 10));
  }
  TLogFile log(platform::utf8FromPath(dir / "VeltoBackupTool.log"), false);
  log.info("um");
  log.info("dois");
  auto nomes = test::fileNamesIn(dir.path());
  EXPECT_EQ(nomes, (std::set<std::string>{"VeltoBackupTool.log", "VeltoBackupTool_2017_07_03.log",
                                          "VeltoBackupTool_2017_07_04.log", "VeltoBackupTool_2017_07_05.log",
                                          "VeltoBackupTool_2017_07_06.log"}));
  // The plain file kept both lines, as it was the newest and never a candidate for deletion.
  EXPECT_EQ(test::linhasDe(readFile(dir / "VeltoBackupTool.log"), "\r\n").size(), 2u);
}

// Old logs are matched as the file system matches names: another case is the same file on Windows, another
// file on Linux.
TEST(TLogFileRotation, OldLogsInAnotherCaseAreCleanedWhereNamesIgnoreCase) {
  TTempDir dir;
  for (int d = 1; d <= 6; ++d) {
    std::string nome = "VELTOBACKUPTOOL_2017_07_0" + std::to_string(d) + ".LOG";
    writeFile(dir / nome, "antigo\r\n");
    envelhecer(dir / nome, horaLocal(2017, 7, d, 10));
  }
  TLogFile log(platform::utf8FromPath(dir / "VeltoBackupTool.log"), false);
  log.info("um");
  log.info("dois");
  // Asks the platform whether names that differ only in case are one key.
  const bool semCaixa = platform::fileNameKey("a.log") == platform::fileNameKey("A.LOG");
  EXPECT_EQ(test::fileNamesIn(dir.path()).contains("VELTOBACKUPTOOL_2017_07_01.LOG"), !semCaixa);
  // Ignoring case, the six uppercase files match the pattern and end as in the plain-name test
  // (four of them plus the log, five); otherwise none match and all seven remain.
  EXPECT_EQ(test::fileNamesIn(dir.path()).size(), semCaixa ? 5u : 7u);
}

// The inner log is recorded too, to compare its order with the file.
TEST(TLogFileConcurrency, ManyThreadsNoTornOrLostLine) {
  TTempDir dir;
  auto interno = std::make_shared<TRecordingLog>();
  TLogFile log(platform::utf8FromPath(dir / "VeltoBackupTool.log"), interno, false);
  constexpr int kThreads = 8;
  constexpr int kLinhas = 500;
  // Threads spin until all are created, so their writes overlap as much as possible.
  std::atomic<bool> largar{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!largar) std::this_thread::yield();
      // Lines of different lengths, some long, with a non-ASCII character.
      std::string enchimento(static_cast<std::size_t>((t * 97) % 700), static_cast<char>('a' + t));
      for (int i = 0; i < kLinhas; ++i) {
        std::string msg = "t" + std::to_string(t) + " n" + std::to_string(i) + " ç " + enchimento;
        if (i % 2) log.error(msg);
        else log.info(msg);
      }
    });
  }
  largar = true;
  for (auto& th : threads) th.join();

  auto linhas = test::linhasDe(readFile(dir / "VeltoBackupTool.log"), "\r\n");
  // 8 threads × 500 lines = 4000 lines; a lost or merged line changes the count.
  ASSERT_EQ(linhas.size(), static_cast<std::size_t>(kThreads * kLinhas));
  // The padding is checked by hand: std::regex recurses per character on long runs.
  static const std::regex formato(
      "\\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}:\\d{2} \\((Info|Erro)\\): t(\\d) n(\\d+) \xC3\xA7 ");
  std::vector<int> proximo(kThreads, 0);
  std::vector<std::string> textos;
  for (const auto& linha : linhas) {
    // The prefix ends after "ç " (two bytes plus a space, hence += 3); the rest must be the
    // thread's padding alone.
    std::size_t fimPrefixo = linha.find("\xC3\xA7 ");
    ASSERT_NE(fimPrefixo, std::string::npos) << linha.substr(0, 120);
    fimPrefixo += 3;
    std::smatch m;
    const std::string prefixo = linha.substr(0, fimPrefixo);
    ASSERT_TRUE(std::regex_match(prefixo, m, formato)) << linha.substr(0, 120);
    int t = std::stoi(m[2]);
    int i = std::stoi(m[3]);
    // Each thread's lines appear once each, in the order it wrote them.
    ASSERT_EQ(i, proximo[t]) << linha.substr(0, 120);
    ++proximo[t];
    // Odd indices went through error(), even ones through info().
    EXPECT_EQ(m[1].str(), i % 2 ? "Erro" : "Info");
    EXPECT_EQ(linha.substr(fimPrefixo),
              std::string(static_cast<std::size_t>((t * 97) % 700), static_cast<char>('a' + t)));
    // The stamp "dd/mm/yyyy hh:mm:ss " is 20 characters; what follows is what the inner log is
    // expected to receive.
    textos.push_back(linha.substr(20));
  }
  // The inner log saw the same lines in the same order: it is called under the same lock.
  auto recebidas = interno->lines();
  ASSERT_EQ(recebidas.size(), textos.size());
  // TRecordingLog records each info call with its own "(Info): " in front of the text it was
  // given.
  for (std::size_t k = 0; k < textos.size(); ++k) ASSERT_EQ(recebidas[k], "(Info): " + textos[k]);
}

TEST(TLogFileInner, ReceivesEveryLineAsInfoEvenWhenTheFileFails) {
  TTempDir dir;
  auto interno = std::make_shared<TRecordingLog>();
  TLogFileCalls falha;
  // Every open fails with permission denied, so no line reaches the file.
  falha.abrir = [](const fs::path&) {
    errno = EACCES;
    return -1;
  };
  TLogFile log(platform::utf8FromPath(dir / "VeltoBackupTool.log"), interno, true, {}, falha);
  testing::internal::CaptureStderr();
  log.info("um");
  log.error("dois");
  testing::internal::GetCapturedStderr();
  // The inner log still gets both lines without the stamp, each through info, the level kept
  // inside the text.
  EXPECT_EQ(interno->lines(), (std::vector<std::string>{"(Info): (Info): um", "(Info): (Erro): dois"}));
}

TEST(TLogFileFailure, RemovedFolderIsCreatedAgain) {
  TTempDir dir;
  fs::path pasta = dir / "a" / "b";
  TLogFile log(platform::utf8FromPath(pasta / "VeltoBackupTool.log"), nullptr, true,
               relogio({horaLocal(2017, 7, 24, 8)}));
  log.info("antes");
  // Removes the folder the log created, with the log still alive.
  fs::remove_all(dir / "a");
  testing::internal::CaptureStderr();
  log.info("depois");
  // Recreating the folder is silent; nothing reaches standard error.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(readFile(pasta / "VeltoBackupTool_2017_07_24.log"), "24/07/2017 08:00:00 (Info): depois\r\n");
}

// One write-failure case: the system calls to inject, the reason expected on standard error and
// the file content expected afterwards.
struct TCasoFalha {
  const char* nome;
  std::function<TLogFileCalls()> chamadas;
  const char* motivo;            // expected in the message on standard error; "" when none is expected
  const char* conteudoEsperado;  // the file afterwards; nullptr when it must not exist
};

// Writes half of what it is given and then fails as a full disk does, `vezes` times.
TLogFileCalls discoCheio(int vezes) {
  // Shared so the lambda's copies inside TLogFileCalls share one count.
  struct TEstado {
    int restantes;
    bool metadeFeita;
  };
  auto e = std::make_shared<TEstado>(TEstado{vezes, false});
  TLogFileCalls c;
  c.escrever = [e](int fd, const void* data, std::size_t size) -> std::ptrdiff_t {
    // Once the failures are used up, writes pass through to the real descriptor.
    if (e->restantes == 0) return platform::writeFd(fd, data, size);
    if (!e->metadeFeita) {
      e->metadeFeita = true;
      // Each failing round is two calls: one writes the first half of the buffer, the next returns
      // ENOSPC.
      return platform::writeFd(fd, data, size / 2);
    }
    e->metadeFeita = false;
    --e->restantes;
    errno = ENOSPC;
    return -1;
  };
  return c;
}

TEST(TLogFileFailure, LineThatCannotBeWrittenGoesToStandardError) {
  const std::string linha = "24/07/2017 13:05:09 (Info): Iniciado.";
  const std::vector<TCasoFalha> casos = {
      {"open refused every time",
       [] {
         TLogFileCalls c;
         c.abrir = [](const fs::path&) {
           errno = EACCES;
           return -1;
         };
         return c;
       },
       "permissão negada", nullptr},
      {"disk full every time, half lines cut off again", [] { return discoCheio(1000); },
       "não há espaço livre no dispositivo", ""},
      {"disk full once, the second attempt writes the whole line once", [] { return discoCheio(1); }, "",
       "24/07/2017 13:05:09 (Info): Iniciado.\r\n"},
      {"write returns nothing",
       [] {
         TLogFileCalls c;
         // A write of zero bytes makes no progress and is reported as an I/O error instead of
         // looping.
         c.escrever = [](int, const void*, std::size_t) -> std::ptrdiff_t { return 0; };
         return c;
       },
       "erro de entrada/saída", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    TTempDir dir;
    TLogFile log(platform::utf8FromPath(dir / "VeltoBackupTool.log"), nullptr, true,
                 relogio({horaLocal(2017, 7, 24, 13, 5, 9)}), c.chamadas());
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(log.info("Iniciado."));
    std::string erro = testing::internal::GetCapturedStderr();
    fs::path arquivo = dir / "VeltoBackupTool_2017_07_24.log";
    // When a reason is expected, the message names the file, the reason and the line itself, so
    // the line is not lost.
    if (*c.motivo) {
      EXPECT_NE(erro.find(platform::utf8FromPath(arquivo)), std::string::npos) << erro;
      EXPECT_NE(erro.find(c.motivo), std::string::npos) << erro;
      EXPECT_NE(erro.find(linha + "\n"), std::string::npos) << erro;
    } else {
      EXPECT_EQ(erro, "");
    }
    if (c.conteudoEsperado) EXPECT_EQ(readFile(arquivo), c.conteudoEsperado);
    else EXPECT_FALSE(fs::exists(arquivo));
  }
}

TEST(TLogFileFailure, UnopenableFileGoesToStandardErrorAndLaterLinesStillTry) {
  TTempDir dir;
  auto quando = horaLocal(2017, 7, 24, 13, 5, 9);
  TLogFile log(platform::utf8FromPath(dir / "VeltoBackupTool.log"), nullptr, true, relogio({quando}));
  fs::path arquivo = log.nomeArquivo(quando);
  // A folder in place of today's file makes opening fail with the system's own error.
  fs::create_directories(arquivo);  // a folder where the file should be
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(log.error("Falhou"));
  std::string erro = testing::internal::GetCapturedStderr();
  // The line that could not be written appears in full on standard error.
  EXPECT_NE(erro.find("24/07/2017 13:05:09 (Erro): Falhou"), std::string::npos) << erro;
  // The system's reason: a folder opened as a file is "é uma pasta" on Linux, access denied on Windows.
  EXPECT_TRUE(erro.find("(é uma pasta)") != std::string::npos || erro.find("(permissão negada)") != std::string::npos)
      << erro;
  // Once the folder is gone the next line opens the file normally: a failure is not remembered.
  fs::remove(arquivo);
  log.info("de novo");
  EXPECT_EQ(readFile(arquivo), "24/07/2017 13:05:09 (Info): de novo\r\n");
}

TEST(TLogFileRotation, CleanupThatCannotDeleteStillWritesTheLine) {
  TTempDir dir;
  fs::create_directories(dir / "logs");
  for (int d = 1; d <= 6; ++d) {
    std::string nome = "VeltoBackupTool_2017_07_0" + std::to_string(d) + ".log";
    writeFile(dir / "logs" / nome, "antigo\r\n");
    envelhecer(dir / "logs" / nome, horaLocal(2017, 7, d, 10));
  }
  // Today's file exists and is writable, but nothing in the folder can be deleted.
  writeFile(dir / "logs" / "VeltoBackupTool.log", "");
  // Removing write permission from the folder blocks deleting the six old files, while the
  // existing plain file can still be appended to.
  fs::permissions(dir / "logs", fs::perms::owner_write, fs::perm_options::remove);
  // Root, and Windows, where the flag only marks the folder, still change a read-only folder.
  std::error_code ec;
  // If a new file can still be created, the account ignores the read-only folder; the permission
  // is restored and the test skipped.
  if (std::ofstream(dir / "logs" / "sonda").good()) {
    fs::remove(dir / "logs" / "sonda", ec);
    fs::permissions(dir / "logs", fs::perms::owner_write, fs::perm_options::add);
    GTEST_SKIP() << "this account changes a read-only folder";
  }
  TLogFile log(platform::utf8FromPath(dir / "logs" / "VeltoBackupTool.log"), false);
  testing::internal::CaptureStderr();
  log.info("mesmo assim");
  std::string erro = testing::internal::GetCapturedStderr();
  // Permission is restored before the checks, so the folder can still be deleted when an assertion
  // fails.
  fs::permissions(dir / "logs", fs::perms::owner_write, fs::perm_options::add);
  // The first file cleanup failed to delete is named on standard error.
  EXPECT_NE(erro.find("VeltoBackupTool_2017_07_01.log"), std::string::npos) << erro;
  // The line was written anyway, after the failed cleanup.
  EXPECT_EQ(test::linhasDe(readFile(dir / "logs" / "VeltoBackupTool.log"), "\r\n").size(), 1u);
}

// Another process writing the same file holds the advisory lock; a line waits for it.
TEST(TLogFileLock, LineWaitsWhileAnotherWriterHoldsTheFile) {
  TTempDir dir;
  auto quando = horaLocal(2017, 7, 24, 13, 5, 9);
  TLogFile log(platform::utf8FromPath(dir / "VeltoBackupTool.log"), nullptr, true, relogio({quando}));
  fs::path arquivo = log.nomeArquivo(quando);
  writeFile(arquivo, "");
  // Another writer, as the platform's own writers hold the file.
  const int fd = platform::openLogForAppend(arquivo, std::chrono::milliseconds(0));
  ASSERT_GE(fd, 0);
  auto escrita = std::async(std::launch::async, [&] { log.info("esperou"); });
  // After 200 ms the line is still waiting for the lock and the file is still empty.
  EXPECT_EQ(escrita.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(readFile(arquivo), "");
  platform::closeFd(fd);
  // Closing the other descriptor lets the waiting line finish.
  escrita.get();
  EXPECT_EQ(readFile(arquivo), "24/07/2017 13:05:09 (Info): esperou\r\n");
}

TEST(TLogFileLock, LockNeverReleasedEndsOnStandardError) {
  TTempDir dir;
  auto quando = horaLocal(2017, 7, 24, 13, 5, 9);
  TLogFile log(platform::utf8FromPath(dir / "VeltoBackupTool.log"), nullptr, true, relogio({quando}));
  fs::path arquivo = log.nomeArquivo(quando);
  writeFile(arquivo, "");
  // Another writer, as the platform's own writers hold the file.
  const int fd = platform::openLogForAppend(arquivo, std::chrono::milliseconds(0));
  ASSERT_GE(fd, 0);
  testing::internal::CaptureStderr();
  // The lock is held throughout, so the log's own wait ends and the line goes to standard error
  // instead of throwing.
  EXPECT_NO_THROW(log.info("travado"));
  std::string erro = testing::internal::GetCapturedStderr();
  platform::closeFd(fd);
  EXPECT_NE(erro.find("24/07/2017 13:05:09 (Info): travado"), std::string::npos) << erro;
  // Nothing reached the file while the lock was held.
  EXPECT_EQ(readFile(arquivo), "");
}

// An inner log that holds the writer inside its line until released.
class TInnerLogParado final : public ILog {
 public:
  // Signals that the writer has reached the inner log, then blocks until the test releases it.
  void info(const std::string&) override {
    FEntrou.set_value();
    FLiberado.get_future().wait();
  }
  void error(const std::string&) override {}
  std::promise<void> FEntrou;
  std::promise<void> FLiberado;
};

TEST(TLogFileLifecycle, DestructorWaitsForTheLineInProgress) {
  TTempDir dir;
  auto interno = std::make_shared<TInnerLogParado>();
  auto entrou = interno->FEntrou.get_future();
  // Plain name, so the file to read is known exactly.
  auto log = std::make_unique<TLogFile>(platform::utf8FromPath(dir / "VeltoBackupTool.log"), interno, false);
  TLogFile* bruto = log.get();
  // The raw pointer lets the writing thread call the log while the unique_ptr is reset on another
  // thread.
  auto escrita = std::async(std::launch::async, [bruto] { bruto->info("em andamento"); });
  // From here the writer is inside the line, holding the log's lock.
  entrou.wait();
  auto destruir = std::async(std::launch::async, [&log] { log.reset(); });
  // The destructor is still blocked 200 ms later, waiting for the line in progress.
  EXPECT_EQ(destruir.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  interno->FLiberado.set_value();
  escrita.get();
  destruir.get();
  // The line reached the file once, before the inner log blocked.
  auto linhas = test::linhasDe(readFile(dir / "VeltoBackupTool.log"), "\r\n");
  ASSERT_EQ(linhas.size(), 1u);
  EXPECT_TRUE(linhas[0].ends_with(" (Info): em andamento"));
}

// The null log takes both levels without throwing.
TEST(TLogNull, AcceptsBothOperations) {
  TLogNull nulo;
  ILog& log = nulo;
  EXPECT_NO_THROW(log.info("x"));
  EXPECT_NO_THROW(log.error("y"));
}

}  // namespace
}  // namespace velto
