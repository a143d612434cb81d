// The Windows side of the test support: no Firebird server and no shell here.
#include "support/TestSupport.h"

#include "platform/Platform.h"

namespace velto::test {

namespace fs = std::filesystem;

TTempDir::TTempDir(bool) {
  const fs::path base = platform::temporaryDir() / "velto-tests";
  fs::create_directories(base);
  FPath = base / ("t-" + randomName());
  fs::create_directories(FPath);
}

}  // namespace velto::test
