#include "config/ConfigDefaults.h"
#include "platform/Platform.h"

#ifndef VELTO_URL_LOG_BACKUP
#error "VELTO_URL_LOG_BACKUP must be defined by the build"
#endif

namespace velto {

const std::string& urlLogBackupPadrao() {
  static const std::string url = VELTO_URL_LOG_BACKUP;
  return url;
}

std::string caminhoLogPadrao() {
  return platform::utf8FromPath(pastaDoExecutavel() / "LOG") + static_cast<char>(std::filesystem::path::preferred_separator);
}

}  // namespace velto
