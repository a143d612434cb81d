// The parts of the test support that need Linux: the Firebird server's own user, the shell, tmpfs.
#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/ProcessoTeste.h"
#include "support/TestSupport.h"

namespace velto::test {

namespace fs = std::filesystem;

// The folder name joins the process id with a random name, so test processes that share the same
// base folder do not collide.
TTempDir::TTempDir(bool forFirebird) {
  fs::path base = forFirebird ? fs::path("/var/tmp/velto-tests") : fs::temp_directory_path() / "velto-tests";
  fs::create_directories(base);
  FPath = base / ("t-" + std::to_string(::getpid()) + "-" + randomName());
  fs::create_directories(FPath);
  if (forFirebird) {
    // When no OS user firebird exists, the chown is skipped without error. When it exists, a
    // failing chown of either folder throws.
    if (passwd* pw = ::getpwnam("firebird")) {
      if (::chown(base.c_str(), pw->pw_uid, pw->pw_gid) != 0 || ::chown(FPath.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error("chown of the test folder failed");
    }
  }
}

TDiscoPequeno::TDiscoPequeno(const fs::path& folder, std::size_t bytes) : FFolder(folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // For example, bytes = 65536 gives "size=65536,mode=0700".
  const std::string opcoes = "size=" + std::to_string(bytes) + ",mode=0700";
  // A create_directories error is ignored here; a folder that could not be made shows up as a
  // mount failure recorded in FError.
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, opcoes.c_str()) == 0) FMounted = true;
  else FError = std::string("mount tmpfs: ") + std::strerror(errno);
}

TDiscoPequeno::~TDiscoPequeno() {
  // A lazy detach lets the unmount succeed even while files on it are still open, and the tmpfs
  // contents vanish with it.
  if (FMounted) ::umount2(FFolder.c_str(), MNT_DETACH);
}

void TDiscoPequeno::encher(const std::string& name) const {
  const int fd = ::open((FFolder / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string bloco(4096, 'x');
  // Writes 4096-byte blocks until a write returns 0 or fails, as it does once the tmpfs is full. A
  // failed open returns silently above.
  while (::write(fd, bloco.data(), bloco.size()) > 0) {
  }
  ::close(fd);
}

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  // Overwrite flag 1 replaces an existing value; an empty string is stored as such, and only a
  // missing value removes the variable.
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

std::string inChildThatCannotHang(const std::function<std::string()>& action) {
  int channel[2];
  if (::pipe(channel) != 0) return "pipe: " + std::string(std::strerror(errno));
  // After fork each side closes the pipe end it does not use. The parent's close of the write end
  // lets its reads end at end-of-file once the child exits.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    ::alarm(60);
    // The alarm set just before lets SIGALRM's default action kill a child that blocks in
    // `action`. _exit then ends the child without running the copied process's exit handlers, with
    // code 1 on a short write.
    const std::string result = action();
    const ssize_t written = ::write(channel[1], result.data(), result.size());
    ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  ::close(channel[1]);
  std::string output;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(channel[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only a signal replaces the output; a child that exited with code 1 still returns whatever it
  // had written.
  if (WIFSIGNALED(status)) return "the child blocked or died (signal " + std::to_string(WTERMSIG(status)) + ")";
  return output;
}

std::string linuxPath(const fs::path& file) { return file.string(); }

int runShell(const std::string& command, std::string* output) {
  // The 10-minute limit is passed to executarProcesso, which returns -1 when it ends the shell at
  // that limit.
  return executarProcesso({.programa = "/bin/sh", .argumentos = {"-c", command}}, output, std::chrono::minutes(10));
}

}  // namespace velto::test
