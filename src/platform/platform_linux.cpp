#include "platform/Platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fstream>

namespace velto::platform {

std::filesystem::path executablePath() { return std::filesystem::read_symlink("/proc/self/exe"); }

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

void exchangeFiles(const std::filesystem::path& a, const std::filesystem::path& b, std::error_code& ec) {
  ec.clear();
  // No fallback: two plain renames would leave one of the paths empty in between.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
    ec.assign(errno, std::generic_category());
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
  int release() { return std::exchange(FFd, -1); }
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
                     const std::function<void(std::string_view)>& onOutput, const ChildLimits& limits) {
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
  // A group of its own: ending the tool must also end whatever the tool started.
  ::posix_spawnattr_setpgroup(&attr, 0);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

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

  using Clock = std::chrono::steady_clock;
  const auto startedAt = Clock::now();
  const bool bounded = limits.timeout.count() > 0 || static_cast<bool>(limits.stopRequested);
  std::optional<Clock::time_point> termSentAt, killSentAt;
  bool reaped = false;

  auto takeStatus = [&](int status) {
    reaped = true;
    if (WIFEXITED(status)) {
      result.exited = true;
      result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
    }
  };
  // Ends the child's group when a limit is reached: SIGTERM first, SIGKILL once the grace has passed.
  auto enforceLimits = [&] {
    const auto now = Clock::now();
    if (!termSentAt) {
      if (limits.timeout.count() > 0 && now - startedAt >= limits.timeout) result.timedOut = true;
      else if (limits.stopRequested && limits.stopRequested()) result.stopped = true;
      else return;
      ::kill(-pid, SIGTERM);
      termSentAt = now;
    } else if (!killSentAt && now - *termSentAt >= limits.killGrace) {
      ::kill(-pid, SIGKILL);
      killSentAt = now;
    }
  };
  // How long one wait may last before the limits are looked at again; -1: as long as it takes.
  auto waitMs = [&]() -> int {
    if (!bounded) return -1;
    return termSentAt ? 50 : 200;
  };
  auto reap = [&](bool block) {
    while (!reaped) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, block && !bounded ? 0 : WNOHANG);
      if (r == pid) takeStatus(status);
      else if (r < 0 && errno == EINTR) continue;
      else if (r < 0) reaped = true;  // not ours any more; nothing to wait for
      if (reaped || !block) return;
      enforceLimits();
      ::poll(nullptr, 0, waitMs());
    }
  };

  try {
    std::vector<char> buffer(1 << 18);
    for (;;) {
      // Something of the group still holding the pipe open after SIGKILL escaped the group: stop reading.
      if (killSentAt && Clock::now() - *killSentAt >= limits.killGrace) break;
      pollfd pfd{readEnd.get(), POLLIN, 0};
      const int ready = ::poll(&pfd, 1, waitMs());
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) {
        ssize_t n = ::read(readEnd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        onOutput(std::string_view(buffer.data(), static_cast<size_t>(n)));
      }
      if (bounded) {
        enforceLimits();
        reap(false);
      }
    }
  } catch (...) {
    // Nobody reads any more: the child gets a broken pipe instead of blocking forever.
    readEnd.reset();
    reap(true);
    throw;
  }
  readEnd.reset();
  reap(true);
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

// ---- Service host -------------------------------------------------------------------------------

#include <pthread.h>
#include <systemd/sd-daemon.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace velto::platform {

namespace {

// One line for the manager: a line break would end the assignment early.
std::string singleLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// The executable as the first word of ExecStart: quoted, with systemd's specifier and variable signs
// doubled, so that no character of the path changes what runs.
std::string unitCommandLine(const std::filesystem::path& executable) {
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '\n' || c == '\r') throw std::runtime_error("Caminho do executável inválido: " + executable.string());
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '%' || c == '$') quoted += c;
    quoted += c;
  }
  return quoted + "\"";
}

std::filesystem::path unitFileOf(const TServiceRegistration& reg) {
  std::filesystem::path dir = reg.unitDir.empty() ? std::filesystem::path("/etc/systemd/system") : reg.unitDir;
  return dir / (reg.name + ".service");
}

bool managerRunningOf(const TServiceRegistration& reg) {
  return reg.managerRunning ? reg.managerRunning() : ::sd_booted() > 0;
}

// Runs systemctl; its own messages go to our standard error.
int runSystemctl(const std::vector<std::string>& args) {
  std::filesystem::path systemctl = findInSearchPath("systemctl");
  if (systemctl.empty()) throw std::runtime_error("Programa systemctl não foi encontrado");
  ChildResult r = runChild(systemctl, args, {}, [](std::string_view out) {
    (void)!::write(STDERR_FILENO, out.data(), out.size());
  });
  if (!r.started) throw std::runtime_error("Falha ao executar systemctl: " + r.startError);
  return r.exited ? r.exitCode : 128 + r.signal;
}

void manager(const TServiceRegistration& reg, const std::vector<std::string>& args) {
  int rc = reg.runManager ? reg.runManager(args) : runSystemctl(args);
  if (rc != 0) {
    std::string line = "systemctl";
    for (const auto& a : args) line += " " + a;
    throw std::runtime_error("Falha ao executar \"" + line + "\" (código " + std::to_string(rc) + ")");
  }
}

}  // namespace

void serviceNotifyReady() { ::sd_notify(0, "READY=1"); }

void serviceNotifyStatus(const std::string& text) { ::sd_notify(0, ("STATUS=" + singleLine(text)).c_str()); }

void serviceNotifyStopping() { ::sd_notify(0, "STOPPING=1"); }

void serviceExtendTimeout(std::chrono::microseconds extra) {
  ::sd_notify(0, ("EXTEND_TIMEOUT_USEC=" + std::to_string(extra.count())).c_str());
}

// Standard error is the journal's already.
void reportServiceError(const std::string&, const std::string&) {}

// systemd runs the plain process and is told of it through sd_notify.
std::optional<bool> runUnderServiceManager(const std::string&, IHostedService&) { return std::nullopt; }
bool startedByServiceManager() { return false; }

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

TSinaisBloqueados::~TSinaisBloqueados() { ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(FAnterior), nullptr); }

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

std::optional<TFileVersion> fileVersion(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  TFileVersion v;
  v.modifiedNs = ns(st.st_mtim);
  v.changedNs = ns(st.st_ctim);
  v.size = static_cast<std::uintmax_t>(st.st_size);
  v.device = static_cast<std::uintmax_t>(st.st_dev);
  v.inode = static_cast<std::uintmax_t>(st.st_ino);
  return v;
}

std::filesystem::path createPrivateDir(const std::filesystem::path& parent, const std::string& prefix,
                                       std::error_code& ec) {
  ec.clear();
  std::string modelo = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700 and fails rather than reuse a name that exists.
  if (::mkdtemp(modelo.data()) == nullptr) {
    ec.assign(errno, std::generic_category());
    return {};
  }
  return modelo;
}

std::filesystem::path createDirForOwnerOf(const std::filesystem::path& parent, const std::string& prefix,
                                          const std::filesystem::path& ownerOf, std::error_code& ec) {
  ec.clear();
  struct stat dono {};
  if (::stat(ownerOf.c_str(), &dono) != 0) {
    ec.assign(errno, std::generic_category());
    return {};
  }
  std::filesystem::path pasta = createPrivateDir(parent, prefix, ec);
  if (ec) return {};
  // Still 0700: given away, it is the owner's alone.
  if (dono.st_uid != ::geteuid() && ::lchown(pasta.c_str(), dono.st_uid, dono.st_gid) != 0) {
    ec.assign(errno, std::generic_category());
    ::rmdir(pasta.c_str());
    return {};
  }
  return pasta;
}

void takeOwnership(const std::filesystem::path& file, std::error_code& ec) {
  ec.clear();
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 ||
      ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, ::geteuid(), ::getegid()) != 0) ||
      ::fchmod(fd, 0600) != 0)
    ec.assign(errno, std::generic_category());
  ::close(fd);
}

bool isPrivateEntry(const std::filesystem::path& entry, std::filesystem::file_type type) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  if (type == std::filesystem::file_type::directory) return S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0;
  if (type == std::filesystem::file_type::regular) return S_ISREG(st.st_mode) && st.st_nlink == 1;
  return false;
}

namespace {

std::filesystem::file_type fileTypeOf(mode_t mode) {
  using std::filesystem::file_type;
  if (S_ISREG(mode)) return file_type::regular;
  if (S_ISDIR(mode)) return file_type::directory;
  if (S_ISFIFO(mode)) return file_type::fifo;
  if (S_ISCHR(mode)) return file_type::character;
  if (S_ISBLK(mode)) return file_type::block;
  if (S_ISSOCK(mode)) return file_type::socket;
  return file_type::unknown;
}

// Opens `file` for reading without blocking (a FIFO without a writer opens at once) and without becoming a
// controlling terminal; `type` is that of the opened file. -1 with ec set on failure; the caller closes it.
int openForReading(const std::filesystem::path& file, std::filesystem::file_type& type, struct stat& st,
                   std::error_code& ec) {
  ec.clear();
  Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    ec.assign(errno, std::generic_category());
    return -1;
  }
  type = fileTypeOf(st.st_mode);
  return fd.release();
}

}  // namespace

TRegularFileRead readRegularFile(const std::filesystem::path& file, std::uintmax_t maxBytes, std::error_code& ec) {
  TRegularFileRead result;
  struct stat st {};
  Fd fd(openForReading(file, result.type, st, ec));
  if (ec || result.type != std::filesystem::file_type::regular) return result;
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    result.tooLarge = true;
    return result;
  }
  // The size may change while the file is read: read one byte past the limit to notice a larger file.
  std::string content;
  char buffer[65536];
  while (content.size() <= maxBytes) {
    const std::size_t want = std::min<std::uintmax_t>(sizeof buffer, maxBytes + 1 - content.size());
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec.assign(errno, std::generic_category());
      return result;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (content.size() > maxBytes) {
    result.tooLarge = true;
    return result;
  }
  result.content = std::move(content);
  return result;
}

std::filesystem::file_type streamRegularFile(const std::filesystem::path& file,
                                             const std::function<void(std::string_view)>& onBlock,
                                             std::error_code& ec) {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  struct stat st {};
  Fd fd(openForReading(file, type, st, ec));
  if (ec || type != std::filesystem::file_type::regular) return type;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ec.assign(errno, std::generic_category());
      return type;
    }
    if (n == 0) return type;
    onBlock(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

std::vector<std::filesystem::path> removeAtomicWriteLeftovers(const std::filesystem::path& file) {
  // replaceFileAtomically's names: "." + the file's name + ".tmp-" + mkstemp's six letters or digits.
  const std::string prefix = "." + file.filename().string() + ".tmp-";
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; }))
      continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
  }
  return removed;
}

std::string installService(const TServiceRegistration& reg) {
  const std::filesystem::path unitFile = unitFileOf(reg);
  std::string text = reg.unitTemplate;
  const std::string placeholder = "@EXECUTABLE@";
  const std::string command = unitCommandLine(reg.executable);
  for (auto pos = text.find(placeholder); pos != std::string::npos; pos = text.find(placeholder, pos + command.size()))
    text.replace(pos, placeholder.size(), command);

  // Written beside and renamed into place, so systemd never reads a half-written unit.
  const std::filesystem::path temp = unitFile.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      throw std::runtime_error("Não foi possível gravar " + unitFile.string() + ": " + errnoText(errno));
    }
  }
  std::error_code ec;
  std::filesystem::permissions(temp, std::filesystem::perms(0644), ec);
  std::filesystem::rename(temp, unitFile, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw std::runtime_error("Não foi possível gravar " + unitFile.string() + ": " + ec.message());
  }

  const std::string unitName = reg.name + ".service";
  if (!managerRunningOf(reg)) {
    return "O systemd não está em execução; a unidade foi gravada em " + unitFile.string() +
           ". Para habilitá-la onde ele estiver ativo: systemctl daemon-reload && systemctl enable --now " + unitName;
  }
  manager(reg, {"daemon-reload"});
  manager(reg, {"enable", unitName});
  return {};
}

void uninstallService(const TServiceRegistration& reg) {
  const std::filesystem::path unitFile = unitFileOf(reg);
  if (!std::filesystem::exists(unitFile))
    throw std::runtime_error("O serviço " + reg.name + " não está instalado (" + unitFile.string() + " não existe)");
  const std::string unitName = reg.name + ".service";
  const bool running = managerRunningOf(reg);
  // Stopping waits for a backup pass in progress, which the service finishes before it ends.
  if (running) manager(reg, {"disable", "--now", unitName});
  std::error_code ec;
  std::filesystem::remove(unitFile, ec);
  if (ec) throw std::runtime_error("Não foi possível remover " + unitFile.string() + ": " + ec.message());
  if (running) manager(reg, {"daemon-reload"});
}

}  // namespace velto::platform

namespace velto::platform {

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void restrictNewFilesToOwner() { ::umask(077); }

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int terminalColumns() {
  winsize tamanho{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &tamanho) == 0 && tamanho.ws_col > 0) return tamanho.ws_col;
  return 80;
}

bool folderWritable(const std::filesystem::path& folder) {
  // The kernel answers for the rights and for a read-only mount alike.
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::uintmax_t availableSpace(const std::filesystem::path& path, std::error_code& ec) {
  const auto info = std::filesystem::space(path, ec);
  return ec ? 0 : info.available;
}

}  // namespace velto::platform

// ---- Exclusive lock on a file -------------------------------------------------------------------

#include <sys/file.h>

namespace velto::platform {

struct TFileLock::TImpl {
  int fd = -1;
};

TFileLock::TFileLock(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}

TFileLock::~TFileLock() { ::close(FImpl->fd); }

std::unique_ptr<TFileLock> TFileLock::tryLock(const std::filesystem::path& file) {
  // Never truncated on open: the file of a process that holds the lock names that process.
  // Non-blocking: a FIFO in its place opens at once and is then refused for what it is.
  Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
    throw std::system_error(errno, std::generic_category(), file.string());
  if (!S_ISREG(st.st_mode))
    throw std::runtime_error(file.string() + ": não é um arquivo comum (" + fileTypeName(fileTypeOf(st.st_mode)) +
                             ")");
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return nullptr;
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), file.string());
  }
  // Only a help for the message of the process that finds the lock taken; the lock itself is what counts.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) == 0) (void)!::pwrite(fd.get(), pid.data(), pid.size(), 0);
  auto impl = std::make_unique<TImpl>();
  impl->fd = fd.release();
  return std::unique_ptr<TFileLock>(new TFileLock(std::move(impl)));
}

}  // namespace velto::platform

// ---- Text, paths and files ---------------------------------------------------------------------------

#include <dlfcn.h>
#include <locale.h>
#include <link.h>

namespace velto::platform {

std::filesystem::path pathFromUtf8(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string utf8FromPath(const std::filesystem::path& path) { return path.string(); }

std::string fileNameKey(std::string_view utf8Name) { return std::string(utf8Name); }

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

const std::error_category& systemCategory() { return std::system_category(); }

std::string errorMessage(const std::error_code& ec) { return ec.message(); }

bool writeAll(int fd, const void* data, std::size_t size, std::size_t* written) {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  bool ok = true;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) {
      errno = EIO;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = done;
  return ok;
}

void syncFolder(const std::filesystem::path& folder) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

void syncFile(const std::filesystem::path& file, std::error_code& ec) {
  ec.clear();
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) ec.assign(errno, std::generic_category());
}

namespace {

// Gives the new file `fd` the owner, group and mode of the file it is to replace, or 0600 when there is none
// to replace. False, with errno set, when it cannot.
bool setAccessOf(int fd, const std::filesystem::path& replaced, TReplacedFileAccess access) {
  struct stat old {};
  if (access == TReplacedFileAccess::keepReplaced) {
    if (::stat(replaced.c_str(), &old) != 0) {
      if (errno != ENOENT) return false;
    } else if (S_ISREG(old.st_mode)) {
      struct stat mine {};
      if (::fstat(fd, &mine) != 0) return false;
      // Only when they differ: a user may always keep its own file's owner, and the call is refused to
      // anyone but root for another owner (then the save fails: the other program would lose the file).
      if ((old.st_uid != mine.st_uid || old.st_gid != mine.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
      // After the owner: a change of owner clears the set-id bits.
      return ::fchmod(fd, old.st_mode & 07777) == 0;
    }
  }
  // The file holds passwords that are only Base64-encoded: readable by its owner alone.
  return ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
}

}  // namespace

void replaceFileAtomically(const std::filesystem::path& file, std::string_view content, std::error_code& ec,
                           TReplacedFileAccess access) {
  ec.clear();
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::string temporary = (folder / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
  Fd fd(::mkstemp(temporary.data()));
  if (fd.get() < 0) {
    ec.assign(errno, std::generic_category());
    return;
  }
  bool ok = setAccessOf(fd.get(), file, access) && writeAll(fd.get(), content.data(), content.size()) &&
            ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0 && ::rename(temporary.c_str(), file.c_str()) == 0;
  if (!ok) {
    ec.assign(errno, std::generic_category());
    fd.reset();
    ::unlink(temporary.c_str());
    return;
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  syncFolder(folder);
}

void renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  ec.clear();
  if (::rename(from.c_str(), to.c_str()) != 0) ec.assign(errno, std::generic_category());
}

void copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to,
                   const std::filesystem::path& model, std::error_code& ec, TCopyStep& failedStep) {
  ec.clear();
  const auto fail = [&](TCopyStep step) {
    ec.assign(errno, std::generic_category());
    failedStep = step;
  };
  struct stat modelInfo {};
  if (::stat(model.c_str(), &modelInfo) != 0) return fail(TCopyStep::readModel);
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(TCopyStep::openSource);
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) return fail(TCopyStep::createTarget);
  if (::fchown(out.get(), modelInfo.st_uid, modelInfo.st_gid) != 0 || ::fchmod(out.get(), modelInfo.st_mode & 07777) != 0)
    return fail(TCopyStep::setOwner);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(TCopyStep::readSource);
    if (n == 0) break;
    if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n))) return fail(TCopyStep::writeTarget);
  }
  if (::fsync(out.get()) != 0 || ::close(out.release()) != 0) return fail(TCopyStep::writeTarget);
}

TExclusiveFile::~TExclusiveFile() { ::close(static_cast<int>(FHandle)); }

// The Firebird server holds an exclusive flock on every database file it has open and refuses to open a
// file whose lock it cannot take; so the lock is free exactly when the server has let the file go.
std::unique_ptr<TExclusiveFile> TExclusiveFile::tryOpen(const std::filesystem::path& file, bool& inUse,
                                                        std::error_code& ec) {
  ec.clear();
  inUse = false;
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    ec.assign(errno, std::generic_category());
    return nullptr;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
    return std::unique_ptr<TExclusiveFile>(new TExclusiveFile(fd.release()));
  inUse = errno == EWOULDBLOCK || errno == EINTR;
  if (!inUse) ec.assign(errno, std::generic_category());
  return nullptr;
}

int openLogForAppend(const std::filesystem::path& file, std::chrono::milliseconds wait) {
  // Non-blocking: a FIFO in its place would hold the open until some reader came, and every line with it.
  Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
  if (fd.get() < 0) return -1;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  const auto limit = std::chrono::steady_clock::now() + wait;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // A file system without flock: the line is still written, unlocked.
    if (errno != EWOULDBLOCK) break;
    if (std::chrono::steady_clock::now() >= limit) {
      const int err = errno;
      fd.reset();
      errno = err;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return fd.release();
}

std::ptrdiff_t writeFd(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

int closeFd(int fd) { return ::close(fd); }

std::int64_t fileSizeOf(int fd) { return ::lseek(fd, 0, SEEK_END); }

bool truncateFd(int fd, std::int64_t size) { return ::ftruncate(fd, size) == 0; }

void writeToStandardError(std::string_view text) { writeToStandard(TStandardStream::error, text); }

bool writeToStandard(TStandardStream stream, std::string_view utf8) {
  return writeAll(stream == TStandardStream::output ? STDOUT_FILENO : STDERR_FILENO, utf8.data(), utf8.size());
}

std::string firebirdClientLibrary() { return "libfbclient.so.2"; }

void* loadSharedLibrary(const std::string& name, std::string& error) {
  // NODELETE: the client runs threads and exit handlers of its own, which must never lose their code.
  void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!h) {
    const char* e = ::dlerror();
    error = e ? e : "motivo desconhecido";
  }
  return h;
}

void* sharedLibrarySymbol(void* library, const char* name) { return ::dlsym(library, name); }

TLibraryProbe probeSharedLibrary(const std::string& name) {
  TLibraryProbe probe;
  std::string error;
  void* h = loadSharedLibrary(name, error);
  if (h) {
    probe.result = TLibraryLoad::loaded;
    link_map* map = nullptr;
    if (::dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) probe.file = map->l_name;
    return probe;
  }
  probe.detail = error;
  // The loader names the file it could not open first: the library itself, or one it depends on.
  if (error.rfind(name + ": cannot open shared object file", 0) == 0) probe.result = TLibraryLoad::missing;
  else if (error.find("wrong ELF class") != std::string::npos) probe.result = TLibraryLoad::wrongArchitecture;
  return probe;
}

std::string searchedPlaces(TSuiteComponent component, const std::filesystem::path& executableFolder) {
  if (component == TSuiteComponent::firebirdClient) return "nas pastas de bibliotecas do sistema";
  return "ao lado do executável (" + utf8FromPath(executableFolder) + ") e no PATH";
}

std::string installAdvice(TSuiteComponent component, const std::filesystem::path&) {
  switch (component) {
    case TSuiteComponent::gbak: return "instale firebird3.0-utils";
    case TSuiteComponent::sevenZip: return "instale p7zip-full";
    case TSuiteComponent::firebirdClient: break;
  }
  return "instale libfbclient2";
}

std::string wrongArchitectureAdvice(const std::filesystem::path&) {
  return "instale libfbclient2 da arquitetura deste sistema";
}

void releaseSharedLibrary(void* library) { ::dlclose(library); }  // only drops the reference (NODELETE)

std::vector<std::pair<std::string, std::string>> firebirdToolEnvironment() { return {{"LC_ALL", "C.UTF-8"}}; }

void withUtf8FileNames(const std::function<void()>& action) {
  // Built into the C library since glibc 2.35: no locale files needed. Made once, never freed.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!utf8) {
    action();  // the library then says which name it cannot read
    return;
  }
  const locale_t anterior = ::uselocale(utf8);
  struct TRestaura {
    locale_t l;
    ~TRestaura() { ::uselocale(l); }
  } restaura{anterior};
  action();
}

}  // namespace velto::platform
