// The parts of the test support that need Linux: the Firebird server's own user, the shell, tmpfs.
#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "support/ProcessoTeste.h"
#include "support/TestSupport.h"

namespace velto::test {

namespace fs = std::filesystem;

TTempDir::TTempDir(bool forFirebird) {
  fs::path base = forFirebird ? fs::path("/var/tmp/velto-tests") : fs::temp_directory_path() / "velto-tests";
  fs::create_directories(base);
  FPath = base / ("t-" + std::to_string(::getpid()) + "-" + randomName());
  fs::create_directories(FPath);
  if (forFirebird) {
    if (passwd* pw = ::getpwnam("firebird")) {
      if (::chown(base.c_str(), pw->pw_uid, pw->pw_gid) != 0 || ::chown(FPath.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error("chown of the test folder failed");
    }
  }
}

TDiscoPequeno::TDiscoPequeno(const fs::path& folder, std::size_t bytes) : FFolder(folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const std::string opcoes = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, opcoes.c_str()) == 0) FMounted = true;
  else FError = std::string("mount tmpfs: ") + std::strerror(errno);
}

TDiscoPequeno::~TDiscoPequeno() {
  if (FMounted) ::umount2(FFolder.c_str(), MNT_DETACH);
}

void TDiscoPequeno::encher(const std::string& name) const {
  const int fd = ::open((FFolder / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string bloco(4096, 'x');
  while (::write(fd, bloco.data(), bloco.size()) > 0) {
  }
  ::close(fd);
}

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

std::string inChildThatCannotHang(const std::function<std::string()>& action) {
  int channel[2];
  if (::pipe(channel) != 0) return "pipe: " + std::string(std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    ::alarm(60);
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
  if (WIFSIGNALED(status)) return "the child blocked or died (signal " + std::to_string(WTERMSIG(status)) + ")";
  return output;
}

int runShell(const std::string& command, std::string* output) {
  return executarProcesso({.programa = "/bin/sh", .argumentos = {"-c", command}}, output, std::chrono::minutes(10));
}

namespace firebird {

std::string sysdbaPassword() {
  std::string out;
  if (runShell((sourceDir() / "scripts" / "firebird-server").string() + " sysdba-password", &out) != 0)
    throw std::runtime_error("cannot read the SYSDBA password: " + out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string isql(const std::string& database, const std::string& sql, int* exitCode) {
  std::string out;
  int rc = runShell("printf '%s\\n' " + shellQuote(sql) + " | ISC_USER=SYSDBA ISC_PASSWORD=" +
                        shellQuote(sysdbaPassword()) + " isql-fb -q -bail " + shellQuote(database),
                    &out);
  if (exitCode) *exitCode = rc;
  return out;
}

void createUser(const std::string& name, const std::string& password) {
  int rc = 0;
  const std::string out = isql("localhost:/var/lib/firebird/3.0/data/velto-admin.fdb",
                               "CREATE OR ALTER USER " + name + " PASSWORD '" + password +
                                   "' USING PLUGIN Srp;\nGRANT CREATE DATABASE TO USER " + name + ";\nCOMMIT;",
                               &rc);
  if (rc != 0) throw std::runtime_error("cannot create user " + name + ": " + out);
}

void createDatabase(const fs::path& file, const std::string& marker, const std::string& owner,
                    const std::string& ownerPassword) {
  const std::string user = owner.empty() ? std::string("SYSDBA") : owner;
  const std::string password = owner.empty() ? sysdbaPassword() : ownerPassword;
  std::string sql = "CREATE DATABASE 'localhost:" + file.string() + "' USER '" + user + "' PASSWORD '" + password +
                    "';\nCREATE TABLE MARKER (TXT VARCHAR(50));\nCOMMIT;\nINSERT INTO MARKER VALUES ('" + marker +
                    "');\nCOMMIT;\n";
  std::string out;
  int rc = runShell("printf '%s\\n' " + shellQuote(sql) + " | isql-fb -q -bail", &out);
  if (rc != 0) throw std::runtime_error("cannot create database " + file.string() + ": " + out);
}

std::string readMarker(const std::string& database) {
  int rc = 0;
  std::string out = isql(database, "SET HEADING OFF;\nSELECT TXT FROM MARKER;", &rc);
  if (rc != 0) return {};
  std::istringstream lines(out);
  std::string line, last;
  while (std::getline(lines, line)) {
    auto b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos) continue;
    auto e = line.find_last_not_of(" \t\r");
    last = line.substr(b, e - b + 1);
  }
  return last;
}

}  // namespace firebird

}  // namespace velto::test
