#include "platform/Processos.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/PosixApi.h"

extern "C" char** environ;

namespace velto::platform {

std::filesystem::path executablePath() { return std::filesystem::read_symlink("/proc/self/exe"); }

std::filesystem::path executableDir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

std::string programFileName(std::string_view baseName) { return std::string(baseName); }

bool debuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
  }
  return false;
}

namespace {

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

// Pointers to the strings of `strings`, closed by the null pointer that exec's vectors end with.
std::vector<char*> nullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A child as spawnChild leaves it: its process id, and the read end of the pipe its output comes through.
struct TSpawnedChild {
  pid_t pid = -1;
  Fd output;
};

// Starts `program` with an empty standard input, standard output and standard error into one pipe, no
// other descriptor of this process, no blocked signals, default handlers and a process group of its own.
// False, with the system's reason in `startError`, when it could not be started.
bool spawnChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& extraEnv, TSpawnedChild& child,
                std::string& startError) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    startError = errnoText(errno);
    return false;
  }
  Fd readEnd(aboveStandardFds(fds[0]));
  Fd writeEnd(aboveStandardFds(fds[1]));
  if (readEnd.get() < 0 || writeEnd.get() < 0) {
    startError = errnoText(errno);
    return false;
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
  // A group of its own: ending the tool must also end whatever the tool started.
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argStrings{program.string()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = childEnvironment(extraEnv);
  const int rc = ::posix_spawn(&child.pid, argStrings[0].c_str(), &actions, &attr, nullTerminated(argStrings).data(),
                               nullTerminated(envStrings).data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  // Only the child holds the write end from now on, so the reads end when the child (and whatever it
  // started) has closed it.
  writeEnd.reset();
  if (rc != 0) {
    startError = errnoText(rc);
    return false;
  }
  child.output.reset(readEnd.release());
  return true;
}

// The limits of one run: ends the child's group when its time is up or a stop is asked for (SIGTERM
// first, SIGKILL once the grace has passed), and collects its exit status into the result.
class TChildLimitsGuard {
 public:
  TChildLimitsGuard(pid_t pid, const ChildLimits& limits, ChildResult& result)
      : FPid(pid),
        FLimits(limits),
        FResult(result),
        FStartedAt(Clock::now()),
        FBounded(limits.timeout.count() > 0 || static_cast<bool>(limits.stopRequested)) {}

  bool bounded() const { return FBounded; }

  // How long one wait may last before the limits are looked at again; -1: as long as it takes.
  int waitMs() const {
    if (!FBounded) return -1;
    return FTermSentAt ? 50 : 200;
  }

  // Something of the group still holds the pipe open after SIGKILL: it escaped the group.
  bool escapedKill() const { return FKillSentAt && Clock::now() - *FKillSentAt >= FLimits.killGrace; }

  void enforce() {
    const auto now = Clock::now();
    if (!FTermSentAt) {
      if (FLimits.timeout.count() > 0 && now - FStartedAt >= FLimits.timeout) FResult.timedOut = true;
      else if (FLimits.stopRequested && FLimits.stopRequested()) FResult.stopped = true;
      else return;
      ::kill(-FPid, SIGTERM);
      FTermSentAt = now;
    } else if (!FKillSentAt && now - *FTermSentAt >= FLimits.killGrace) {
      ::kill(-FPid, SIGKILL);
      FKillSentAt = now;
    }
  }

  // Collects the child's exit status: once if it has ended (`block` false), or waiting until it has,
  // with the limits enforced meanwhile.
  void reap(bool block) {
    while (!FReaped) {
      int status = 0;
      const pid_t r = ::waitpid(FPid, &status, block && !FBounded ? 0 : WNOHANG);
      if (r == FPid) takeStatus(status);
      else if (r < 0 && errno == EINTR) continue;
      else if (r < 0) FReaped = true;  // not ours any more; nothing to wait for
      if (FReaped || !block) return;
      enforce();
      ::poll(nullptr, 0, waitMs());
    }
  }

 private:
  using Clock = std::chrono::steady_clock;

  void takeStatus(int status) {
    FReaped = true;
    if (WIFEXITED(status)) {
      FResult.exited = true;
      FResult.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      FResult.signal = WTERMSIG(status);
    }
  }

  const pid_t FPid;
  const ChildLimits& FLimits;
  ChildResult& FResult;
  const Clock::time_point FStartedAt;
  const bool FBounded;
  std::optional<Clock::time_point> FTermSentAt, FKillSentAt;
  bool FReaped = false;
};

// Reads the child's output until every holder of the pipe's write end has closed it, each block to
// `onOutput`; between reads a bounded run has its limits enforced and the child collected once it ends.
void pumpOutput(int output, const std::function<void(std::string_view)>& onOutput, TChildLimitsGuard& guard) {
  std::vector<char> buffer(1 << 18);
  for (;;) {
    if (guard.escapedKill()) break;
    pollfd pfd{output, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, guard.waitMs());
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      ssize_t n = ::read(output, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      onOutput(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    if (guard.bounded()) {
      guard.enforce();
      guard.reap(false);
    }
  }
}

}  // namespace

ChildResult runChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& extraEnv,
                     const std::function<void(std::string_view)>& onOutput, const ChildLimits& limits) {
  ChildResult result;
  TSpawnedChild child;
  if (!spawnChild(program, args, extraEnv, child, result.startError)) return result;
  result.started = true;
  TChildLimitsGuard guard(child.pid, limits, result);
  try {
    pumpOutput(child.output.get(), onOutput, guard);
  } catch (...) {
    // Nobody reads any more: the child gets a broken pipe instead of blocking forever.
    child.output.reset();
    guard.reap(true);
    throw;
  }
  child.output.reset();
  guard.reap(true);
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

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void restrictNewFilesToOwner() { ::umask(077); }

// Signals are taken synchronously by one thread with sigwait, so the handler code runs as ordinary code
// (it may lock, allocate and log) rather than inside a signal handler.
struct TShutdownSignals::TImpl {
  std::function<void()> onShutdown;
  sigset_t signals{};
  std::atomic<bool> ending{false};
  std::thread waiter;
};

static_assert(sizeof(sigset_t) <= sizeof(std::uint64_t) * 16, "room for the saved signal mask");

TSinaisBloqueados::TSinaisBloqueados() {
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &sinais, reinterpret_cast<sigset_t*>(FAnterior));
}

TSinaisBloqueados::~TSinaisBloqueados() {
  ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(FAnterior), nullptr);
}

TShutdownSignals::TShutdownSignals(std::function<void()> onShutdown) : FImpl(std::make_unique<TImpl>()) {
  FImpl->onShutdown = std::move(onShutdown);
  sigemptyset(&FImpl->signals);
  sigaddset(&FImpl->signals, SIGTERM);
  sigaddset(&FImpl->signals, SIGINT);
  // Blocked here and so in every thread started afterwards: only the waiter takes them.
  if (int rc = ::pthread_sigmask(SIG_BLOCK, &FImpl->signals, nullptr); rc != 0)
    throw std::runtime_error("pthread_sigmask: " + errnoText(rc));
  TImpl* impl = FImpl.get();
  FImpl->waiter = std::thread([impl] {
    for (;;) {
      int sig = 0;
      if (::sigwait(&impl->signals, &sig) != 0) continue;
      if (impl->ending.load()) return;
      impl->onShutdown();
    }
  });
}

TShutdownSignals::~TShutdownSignals() {
  // The signals stay blocked: one arriving from now on would otherwise end the process mid-way.
  FImpl->ending.store(true);
  ::pthread_kill(FImpl->waiter.native_handle(), SIGTERM);
  FImpl->waiter.join();
}

}  // namespace velto::platform
