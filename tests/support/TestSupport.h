#pragma once
// Helpers shared by the tests: recording fakes of the narrow interfaces, temporary folders and the
// local Firebird server that scripts/firebird-server starts.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backup/AddLogBackup.h"
#include "log/Log.h"

namespace velto::test {

// Keeps every line in order, with "(Info): " or "(Erro): " in front, as the log file would. A test consumes
// the lines it expects; an error line ("(Erro): ...") that no test consumed fails the test in which the log
// goes away, so an unexpected error never passes unseen.
class TRecordingLog final : public ILog {
 public:
  // `exigirErrosVerificados` false: error lines left unconsumed pass (tests not yet held to it).
  explicit TRecordingLog(bool exigirErrosVerificados = true) : FExigirErrosVerificados(exigirErrosVerificados) {}
  ~TRecordingLog() override;
  void info(const std::string& msg) override { push("(Info): " + msg); }
  void error(const std::string& msg) override { push("(Erro): " + msg); }
  // Every line, consumed or not; consumes none.
  std::vector<std::string> lines() const;
  // Every line, all of them consumed: for a test that compares the whole log.
  std::vector<std::string> consumirTodas();
  // Consumes the first line after the last one consumed that equals `linha` (or, with `padrao`, that the
  // regular expression `linha` finds a match in); fails the test and returns false when there is none.
  bool consumir(const std::string& linha);
  bool consumirPadrao(const std::string& padrao);
  // The same for the first line that starts with `inicio`.
  bool consumirComeco(const std::string& inicio);
  // Consumes every line not consumed yet that equals `linha`, wherever it stands; how many it consumed.
  std::size_t consumirCada(const std::string& linha);

 private:
  bool consumirSe(const std::string& descricao, const std::function<bool(const std::string&)>& aceita);
  void push(std::string line);
  mutable std::mutex FMutex;
  std::vector<std::string> FLines;
  std::vector<bool> FConsumidas;
  std::size_t FProxima = 0;  // where the next in-order search starts
  bool FExigirErrosVerificados;
};

// Keeps every report as "STATUS|mensagem".
class TRecordingAddLogBackup final : public IAddLogBackup {
 public:
  void add(const std::string& status, const std::string& mensagem) override {
    std::lock_guard lock(FMutex);
    FReports.push_back(status + "|" + mensagem);
  }
  std::vector<std::string> reports() const {
    std::lock_guard lock(FMutex);
    return FReports;
  }

 private:
  mutable std::mutex FMutex;
  std::vector<std::string> FReports;
};

// A fresh folder removed with everything in it at the end of the scope. With `forFirebird` the folder
// lies where the Firebird server (OS user firebird) may create and write database files.
class TTempDir {
 public:
  explicit TTempDir(bool forFirebird = false);
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& path() const { return FPath; }
  std::filesystem::path operator/(const std::string& name) const { return FPath / name; }

 private:
  std::filesystem::path FPath;
};

// A random hexadecimal name, for the folders of the tests.
std::string randomName();

std::string readFile(const std::filesystem::path& file);

// The checkout these tests were built from, and their build folder.
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();

// A small tmpfs mounted on `folder` (created when missing) for as long as this lives: a disk that fills
// up after `bytes`. Needs root; `mounted()` says whether it worked, `error()` why not.
class TDiscoPequeno {
 public:
  TDiscoPequeno(const std::filesystem::path& folder, std::size_t bytes);
  ~TDiscoPequeno();
  TDiscoPequeno(const TDiscoPequeno&) = delete;
  TDiscoPequeno& operator=(const TDiscoPequeno&) = delete;
  bool mounted() const { return FMounted; }
  const std::string& error() const { return FError; }
  // Fills what space is left with one file named `name`.
  void encher(const std::string& name = "enche") const;

 private:
  std::filesystem::path FFolder;
  bool FMounted = false;
  std::string FError;
};

// ---- Small helpers of every test program --------------------------------------------------------

// The UTF-8 names of what lies directly in `folder`, in order; none when it does not exist.
std::set<std::string> fileNamesIn(const std::filesystem::path& folder);

// The lines of `texto` split at `separador`; an unterminated tail is a line of its own (a torn one), a
// separator at the end adds none.
std::vector<std::string> linhasDe(const std::string& texto, const std::string& separador = "\n");

// Looks at `condicao` every `intervalo` until it holds; false when `limite` ran out first.
bool aguardarAte(const std::function<bool()>& condicao, std::chrono::milliseconds limite = std::chrono::seconds(5),
                 std::chrono::milliseconds intervalo = std::chrono::milliseconds(2));

// A port on 127.0.0.1 where nothing listens: free a moment ago. Another process may take it meanwhile.
int portaFechada();

// A local wall-clock time (daylight saving decided by the system), for the clocks that tests drive.
std::tm tmLocal(int ano, int mes, int dia, int hora, int minuto, int segundo);
std::chrono::system_clock::time_point horaLocal(int ano, int mes, int dia, int hora, int minuto, int segundo);
void writeFile(const std::filesystem::path& file, const std::string& content);

// Sets an environment variable of this process, or removes it when `value` is empty (on Windows, also when
// `value` is an empty text, which that system cannot keep).
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

// `s` as one word of a POSIX shell command line, in single quotes.
std::string shellQuote(const std::string& s);

// Runs a command line through the POSIX shell (on Windows the Linux one, under wine); returns its exit code,
// -1 when it was ended at its time limit, and puts its output, standard output and standard error together,
// in `output`.
int runShell(const std::string& command, std::string* output = nullptr);

// The path of `file` as the Linux side (the shell, the Firebird server) names it: on Windows the one wine
// maps it to.
std::string linuxPath(const std::filesystem::path& file);

// Linux only: runs `action` in a child process that an alarm ends after 60 s, so that a call that blocks
// fails the test instead of stopping the whole run. What `action` returned, or how the child ended.
std::string inChildThatCannotHang(const std::function<std::string()>& action);

// The local Firebird server of the tests (127.0.0.1:3050).
namespace firebird {
inline const std::string kMaintenanceUser = "zuqtev8mlrcwbsy";
inline const std::string kMaintenancePassword = "q7w%hs/ek|";
std::string sysdbaPassword();
// Runs SQL through isql-fb as SYSDBA against `database` ("localhost:/path" or a path); returns isql's output.
std::string isql(const std::string& database, const std::string& sql, int* exitCode = nullptr);
// Creates a database at `file` through the server, with table MARKER(TXT VARCHAR(50)) holding `marker`;
// owned by SYSDBA, or by `owner` (a user made with createUser) when given.
void createDatabase(const std::filesystem::path& file, const std::string& marker = "original",
                    const std::string& owner = "", const std::string& ownerPassword = "");
// Creates (or resets) a server user that may create databases.
void createUser(const std::string& name, const std::string& password);
// The text in MARKER of the database, read through the server as SYSDBA; empty when unreadable.
std::string readMarker(const std::string& database);
}  // namespace firebird

}  // namespace velto::test
