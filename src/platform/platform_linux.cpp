#include "platform/Platform.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fstream>

namespace velto::platform {

std::filesystem::path executableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

std::filesystem::path temporaryDir() { return std::filesystem::temp_directory_path(); }

std::string programFileName(std::string_view baseName) { return std::string(baseName); }

std::chrono::system_clock::time_point fileCreationTime(const std::filesystem::path& file, std::error_code& ec) {
  ec.clear();
  struct statx stx {};
  if (::statx(AT_FDCWD, file.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &stx) != 0) {
    ec.assign(errno, std::generic_category());
    return {};
  }
  const struct statx_timestamp& ts = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
  return std::chrono::system_clock::time_point{std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec})};
}

void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  ec.clear();
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) {
    ec.assign(errno, std::generic_category());
    return;
  }
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing target just the same.
  if (::link(from.c_str(), to.c_str()) != 0) {
    ec.assign(errno, std::generic_category());
    return;
  }
  ::unlink(from.c_str());
}

bool debuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
  }
  return false;
}

std::tm localTime(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

}  // namespace velto::platform

// ---- Child processes -------------------------------------------------------------------------------

extern "C" char** environ;

namespace velto::platform {

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : FFd(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return FFd; }
  void reset() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  int FFd;
};

// Moves a new descriptor above the standard ones: a service may run with 0, 1 or 2 closed, and a pipe
// end sitting on one of them would be clobbered by the child's own redirections.
int aboveStandardFds(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extraEnv) {
      if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extraEnv) env.push_back(name + "=" + value);
  return env;
}

std::string errnoText(int err) { return std::generic_category().message(err); }

}  // namespace

ChildResult runChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& extraEnv,
                     const std::function<void(std::string_view)>& onOutput) {
  ChildResult result;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.startError = errnoText(errno);
    return result;
  }
  Fd readEnd(aboveStandardFds(fds[0]));
  Fd writeEnd(aboveStandardFds(fds[1]));
  if (readEnd.get() < 0 || writeEnd.get() < 0) {
    result.startError = errnoText(errno);
    return result;
  }
  // A larger pipe means fewer switches between a chatty child and this reader; best effort.
  (void)::fcntl(readEnd.get(), F_SETPIPE_SZ, 1 << 20);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with no blocked signals and default handlers, whatever this process ignores.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attr, &none);
  ::posix_spawnattr_setsigdefault(&attr, &all);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argStrings;
  argStrings.reserve(args.size() + 1);
  argStrings.push_back(program.string());
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = childEnvironment(extraEnv);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argStrings[0].c_str(), &actions, &attr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  // Only the child holds the write end from now on, so the reads end when the child (and whatever it
  // started) has closed it.
  writeEnd.reset();
  if (rc != 0) {
    result.startError = errnoText(rc);
    return result;
  }
  result.started = true;

  auto waitChild = [&] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return;
    }
    if (WIFEXITED(status)) {
      result.exited = true;
      result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
    }
  };

  try {
    std::vector<char> buffer(1 << 18);
    for (;;) {
      ssize_t n = ::read(readEnd.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      onOutput(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
  } catch (...) {
    // Nobody reads any more: the child gets a broken pipe instead of blocking forever.
    readEnd.reset();
    waitChild();
    throw;
  }
  readEnd.reset();
  waitChild();
  return result;
}

bool isRunnableFile(const std::filesystem::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

std::filesystem::path findInSearchPath(std::string_view fileName) {
  const char* path = std::getenv("PATH");
  if (!path || fileName.empty()) return {};
  std::string_view rest(path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    // An empty entry would mean the current folder, which a service must not search.
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / fileName;
    if (isRunnableFile(candidate)) return candidate;
  }
  return {};
}

bool isFileInUse(const std::error_code& ec) {
  return ec == std::errc::device_or_resource_busy || ec == std::errc::text_file_busy;
}

}  // namespace velto::platform
