#pragma once
// This process and the programs it runs: where its executable lies, what it sets up for itself (the
// rights of its new files, broken pipes, the signals that end it), and child processes started, read and
// ended within bounds.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::platform {

// The running executable itself, links resolved (where /proc/self/exe points on Linux).
std::filesystem::path executablePath();

// Folder of the running executable.
std::filesystem::path executableDir();

// File name of a program of the suite on this OS: "gbak" here, "gbak.exe" on Windows.
std::string programFileName(std::string_view baseName);

// True while a debugger is attached to this process.
bool debuggerAttached();

// New files and folders of this process and of the programs it starts are for its own user only
// (umask 077), whoever started it: backups and logs hold the customer's whole database.
void restrictNewFilesToOwner();

// A reader that goes away (the journal's socket, a proxy's TLS connection) must end a write with an
// error, not end the service.
void ignoreBrokenPipes();

// While it lives, the shutdown signals are blocked in the calling thread, and so in every thread started
// meanwhile: a worker thread that a library or an object starts on its own, possibly before the service
// has set up TShutdownSignals, never takes the signal that would otherwise end the whole process.
class TSinaisBloqueados {
 public:
  TSinaisBloqueados();
  ~TSinaisBloqueados();
  TSinaisBloqueados(const TSinaisBloqueados&) = delete;
  TSinaisBloqueados& operator=(const TSinaisBloqueados&) = delete;

 private:
  std::uint64_t FAnterior[16] = {};  // the thread's mask before, restored at the end
};

// The system's request to end the process (SIGTERM, SIGINT on Linux). Construct it before any other
// thread starts: from then on those signals no longer end the process; each one calls `onShutdown`
// on a thread of its own. The destructor ends that thread.
class TShutdownSignals {
 public:
  explicit TShutdownSignals(std::function<void()> onShutdown);
  ~TShutdownSignals();
  TShutdownSignals(const TShutdownSignals&) = delete;
  TShutdownSignals& operator=(const TShutdownSignals&) = delete;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// How a child process ended.
struct ChildResult {
  bool started = false;    // the program was found and started
  bool exited = false;     // it ended by itself (not killed by a signal)
  int exitCode = -1;       // its exit code, when `exited`
  int signal = 0;          // the signal that ended it, when it did not exit by itself
  std::string startError;  // the system's reason, when it did not start
  bool timedOut = false;   // ended here because it ran past ChildLimits::timeout
  bool stopped = false;    // ended here because ChildLimits::stopRequested said so
};

// Bounds of one child run. A child that is ended gets SIGTERM, and SIGKILL when it still runs after
// `killGrace`; both go to its whole process group, so whatever it started ends with it.
struct ChildLimits {
  std::chrono::milliseconds timeout{0};  // 0: none
  std::chrono::milliseconds killGrace{std::chrono::seconds{10}};
  // Looked at a few times a second while the child runs; true ends it. Empty: never.
  std::function<bool()> stopRequested;
};

// Runs `program` with `args` (not counting the program itself) as a direct child, never through a shell.
// The child inherits this process's environment plus `extraEnv` (same names replaced), reads an empty
// standard input, and writes standard output and standard error into one pipe, in the order written;
// every block read from it goes to `onOutput` while the child runs. No other descriptor of this process
// reaches the child, which leads a process group of its own. Blocks until the child has ended, or has
// been ended within `limits`. An exception from `onOutput` ends the reading, the child is still waited
// for, and the exception passes on.
ChildResult runChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& extraEnv,
                     const std::function<void(std::string_view)>& onOutput, const ChildLimits& limits = {});

// The first file of this name that can be run in a folder of the PATH; empty when there is none.
std::filesystem::path findInSearchPath(std::string_view fileName);

// True when `file` exists and this process may run it.
bool isRunnableFile(const std::filesystem::path& file);

}  // namespace velto::platform
