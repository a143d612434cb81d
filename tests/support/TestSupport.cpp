#include "support/TestSupport.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace velto::test {

namespace fs = std::filesystem;

namespace {
std::string randomName() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  std::ostringstream s;
  s << std::hex << gen();
  return s.str();
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}
}  // namespace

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

TTempDir::~TTempDir() {
  std::error_code ec;
  fs::remove_all(FPath, ec);
}

std::tm tmLocal(int ano, int mes, int dia, int hora, int minuto, int segundo) {
  std::tm tm{};
  tm.tm_year = ano - 1900;
  tm.tm_mon = mes - 1;
  tm.tm_mday = dia;
  tm.tm_hour = hora;
  tm.tm_min = minuto;
  tm.tm_sec = segundo;
  tm.tm_isdst = -1;
  return tm;
}

std::chrono::system_clock::time_point horaLocal(int ano, int mes, int dia, int hora, int minuto, int segundo) {
  std::tm tm = tmLocal(ano, mes, dia, hora, minuto, segundo);
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::set<std::string> fileNamesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
  return names;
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

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + file.string());
  out << content;
}

int runShell(const std::string& command, std::string* output) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf{};
  std::string out;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = ::pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace firebird {

std::string sysdbaPassword() {
  std::string out;
  if (runShell(std::string(VELTO_SOURCE_DIR) + "/scripts/firebird-server sysdba-password", &out) != 0)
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
