// The local Firebird server of the tests, the same from Linux and from the Windows test programs under
// wine: each call runs isql-fb through the Linux shell (runShell), with files named by their Linux paths.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/TestSupport.h"

namespace velto::test::firebird {

namespace fs = std::filesystem;

std::string sysdbaPassword() {
  std::string out;
  if (runShell(shellQuote(sourceDir().generic_string() + "/scripts/firebird-server") + " sysdba-password", &out) != 0)
    throw std::runtime_error("cannot read the SYSDBA password: " + out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string isql(const std::string& database, const std::string& sql, int* exitCode) {
  std::string out;
  const int rc =
      runShell("printf '%s\\n' " + shellQuote(sql) + " | ISC_USER=SYSDBA ISC_PASSWORD=" + shellQuote(sysdbaPassword()) +
                   " isql-fb -q -bail " + shellQuote(database),
               &out);
  if (exitCode) *exitCode = rc;
  return out;
}

void createUser(const std::string& name, const std::string& password) {
  int rc = 0;
  std::string out;
  // Tests run side by side may create the same user at the same moment: the one that loses the race finds
  // the user made by the other on its next try, and alters it.
  for (int tentativa = 0; tentativa < 5; ++tentativa) {
    out = isql("localhost:/var/lib/firebird/3.0/data/velto-admin.fdb",
               "CREATE OR ALTER USER " + name + " PASSWORD '" + password +
                   "' USING PLUGIN Srp;\nGRANT CREATE DATABASE TO USER " + name + ";\nCOMMIT;",
               &rc);
    if (rc == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (rc != 0) throw std::runtime_error("cannot create user " + name + ": " + out);
}

void createDatabase(const fs::path& file, const std::string& marker, const std::string& owner,
                    const std::string& ownerPassword) {
  const std::string user = owner.empty() ? std::string("SYSDBA") : owner;
  const std::string password = owner.empty() ? sysdbaPassword() : ownerPassword;
  const std::string sql =
      "CREATE DATABASE 'localhost:" + linuxPath(file) + "' USER '" + user + "' PASSWORD '" + password +
      "';\nCREATE TABLE MARKER (TXT VARCHAR(50));\nCOMMIT;\nINSERT INTO MARKER VALUES ('" + marker + "');\nCOMMIT;\n";
  std::string out;
  if (runShell("printf '%s\\n' " + shellQuote(sql) + " | isql-fb -q -bail", &out) != 0)
    throw std::runtime_error("cannot create database " + linuxPath(file) + ": " + out);
}

std::string readMarker(const std::string& database) {
  int rc = 0;
  const std::string out = isql(database, "SET HEADING OFF;\nSELECT TXT FROM MARKER;", &rc);
  if (rc != 0) return {};
  std::string last;
  for (const std::string& line : linhasDe(out)) {
    const auto b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos) continue;
    const auto e = line.find_last_not_of(" \t\r");
    last = line.substr(b, e - b + 1);
  }
  return last;
}

}  // namespace velto::test::firebird
