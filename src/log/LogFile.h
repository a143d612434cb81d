#pragma once
// The service's own daily log: one line per call, appended to one file per local day, only the five
// newest files kept. One instance is shared by every thread of the service.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "log/Log.h"

namespace velto {

// The raw calls behind appending one line, each with the system call's contract (-1 and errno on
// failure). An empty member means the real call; tests put in one that fails.
struct TLogFileCalls {
  // Opens `path` for appending (created when missing) and returns holding the exclusive advisory lock
  // that keeps other writers out while one line is written.
  std::function<int(const std::filesystem::path& path)> abrir;
  std::function<std::ptrdiff_t(int fd, const void* data, std::size_t size)> escrever;
  std::function<int(int fd)> fechar;
};

// The text with every control character but the tab written as an escape ("\r", "\n", "\x1B"), so that a
// value that carries one (a configured name, a tool's message) can never start a line of its own.
std::string escaparControles(std::string_view texto);

// Where the log reads the time; the real clock when empty.
using TLogClock = std::function<std::chrono::system_clock::time_point()>;

class TLogFile final : public ILog {
 public:
  // Daily file names, no inner log: the form the service uses.
  explicit TLogFile(const std::string& aFileName);
  TLogFile(const std::string& aFileName, bool incluirDataHora);
  // `aLog` receives every line (as `info`) before it is written; a null pointer means none.
  TLogFile(const std::string& aFileName, ILogPtr aLog, bool incluirDataHora, TLogClock aRelogio = {},
           TLogFileCalls aChamadas = {});
  ~TLogFile() override;

  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // Never throw: a line that cannot be written goes to standard error instead.
  void info(const std::string& msg) override;
  void error(const std::string& msg) override;

  // The file a line written at `quando` goes to.
  std::filesystem::path nomeArquivo(std::chrono::system_clock::time_point quando) const;

 private:
  void escreverLinha(const std::string& text);
  void apagarLogAntigos();
  std::error_code anexar(const std::filesystem::path& arquivo, std::string_view bytes);
  std::chrono::system_clock::time_point agora() const;

  std::string FFileName;  // base name, without folder and extension
  std::string FPath;      // folder with its trailing separator
  std::string Fextensao;  // with its dot; empty when none
  ILogPtr FLog;
  std::mutex FCS;
  bool FIncluirDataHora;
  TLogClock FRelogio;
  TLogFileCalls FChamadas;
};

}  // namespace velto
