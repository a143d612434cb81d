// The Windows side of the test support: no Firebird server and no shell here.
#include "support/TestSupport.h"

#include <cstdlib>

#include "platform/Platform.h"

namespace velto::test {

namespace fs = std::filesystem;

TTempDir::TTempDir(bool) {
  const fs::path base = platform::temporaryDir() / "velto-tests";
  fs::create_directories(base);
  FPath = base / ("t-" + randomName());
  fs::create_directories(FPath);
}

// The C runtime passes the change on to the process's environment, where the libraries read it.
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace velto::test
