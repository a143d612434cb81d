#include "config/ConfigDefaults.h"
#include "platform/Platform.h"

namespace velto {

std::filesystem::path pastaDoExecutavel() {
  // A trailing separator, so that "folder / name" and "folder + name" agree.
  static const std::filesystem::path pasta = platform::executableDir() / "";
  return pasta;
}

}  // namespace velto
