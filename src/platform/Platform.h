#pragma once
// Everything that differs between Linux and Windows sits behind this header; one source file per OS
// implements it (platform_linux.cpp, later platform_windows.cpp), chosen in CMake.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace velto::platform {

// Folder of the running executable (where /proc/self/exe points on Linux).
std::filesystem::path executableDir();

// The temporary-files folder of the account that runs the service.
std::filesystem::path temporaryDir();

// File name of a program of the suite on this OS: "gbak" here, "gbak.exe" on Windows.
std::string programFileName(std::string_view baseName);

// Creation (birth) time of a file; the last-modification time where the file system keeps none.
std::chrono::system_clock::time_point fileCreationTime(const std::filesystem::path& file, std::error_code& ec);

// Renames without ever replacing an existing target; fails with ec set when `to` exists.
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// True while a debugger is attached to this process.
bool debuggerAttached();

// Broken-down local time of a point in time.
std::tm localTime(std::chrono::system_clock::time_point when);

// ---- Child processes -------------------------------------------------------------------------------

// How a child process ended.
struct ChildResult {
  bool started = false;       // the program was found and started
  bool exited = false;        // it ended by itself (not killed by a signal)
  int exitCode = -1;          // its exit code, when `exited`
  int signal = 0;             // the signal that ended it, when it did not exit by itself
  std::string startError;     // the system's reason, when it did not start
};

// Runs `program` with `args` (not counting the program itself) as a direct child, never through a shell.
// The child inherits this process's environment plus `extraEnv` (same names replaced), reads an empty
// standard input, and writes standard output and standard error into one pipe, in the order written;
// every block read from it goes to `onOutput` while the child runs. No other descriptor of this process
// reaches the child. Blocks until the child has ended. An exception from `onOutput` ends the reading, the
// child is still waited for, and the exception passes on.
ChildResult runChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& extraEnv,
                     const std::function<void(std::string_view)>& onOutput);

// The first file of this name that can be run in a folder of the PATH; empty when there is none.
std::filesystem::path findInSearchPath(std::string_view fileName);

// True when `file` exists and this process may run it.
bool isRunnableFile(const std::filesystem::path& file);

// True when a delete failed because another process holds the file (a sharing violation on Windows;
// on Linux only a busy mount point, since an open file can always be unlinked).
bool isFileInUse(const std::error_code& ec);

}  // namespace velto::platform
