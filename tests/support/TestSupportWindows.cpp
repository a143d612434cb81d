// The Windows side of the test support. The Firebird server and the shell are the Linux ones, reached
// through wine (ProgramasLinuxWine.h; runShell runs the Linux shell).
#include "support/TestSupport.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/Arquivos.h"
#include "support/ProgramasLinuxWine.h"

namespace velto::test {

namespace fs = std::filesystem;

TTempDir::TTempDir(bool forFirebird) {
  // For the server, a folder that its Linux user (firebird) owns, outside wine's prefix, whose folders
  // it may not enter: wine maps the whole Linux tree to its drive Z:.
  const fs::path base = forFirebird ? dosFileName("/var/tmp/velto-tests") : platform::temporaryDir() / "velto-tests";
  fs::create_directories(base);
  FPath = base / ("t-" + randomName());
  fs::create_directories(FPath);
  if (forFirebird) {
    std::string out;
    if (runLinuxShell(
            "chown firebird:firebird " + shellQuote(unixFileName(base)) + " " + shellQuote(unixFileName(FPath)),
            &out) != 0)
      throw std::runtime_error("chown of the test folder failed: " + out);
  }
}

std::string linuxPath(const fs::path& file) { return unixFileName(file); }

int runShell(const std::string& command, std::string* output) { return runLinuxShell(command, output); }

// The C runtime passes the change on to the process's environment, where the libraries read it.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace velto::test
