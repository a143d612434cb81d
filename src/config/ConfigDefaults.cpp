#include "config/ConfigDefaults.h"
#include "platform/TextoSistema.h"
#include "util/PastaDoExecutavel.h"
#include "util/Texto.h"

#ifndef VELTO_URL_LOG_BACKUP
#error "VELTO_URL_LOG_BACKUP must be defined by the build"
#endif

namespace velto {

const std::string& urlLogBackupPadrao() {
  static const std::string url = VELTO_URL_LOG_BACKUP;
  return url;
}

std::string caminhoLogPadrao() {
  return platform::utf8FromPath(pastaDoExecutavel() / "LOG") +
         static_cast<char>(std::filesystem::path::preferred_separator);
}

std::filesystem::path pastaConfigurada(const std::string& texto) {
  if (texto::vazio(texto)) return {};
  std::filesystem::path pasta = platform::pathFromUtf8(texto);
  // On Windows a folder rooted without a drive keeps the executable's drive, and one on a drive without
  // a root ("D:Dados", relative to that drive's current folder) is taken from the root of that drive.
  if (!pasta.is_absolute()) pasta = pastaDoExecutavel() / pasta;
  if (!pasta.is_absolute() && pasta.has_root_name())
    pasta = pasta.root_name() / platform::pathFromUtf8("/") / pasta.relative_path();
  return pasta.make_preferred();
}

std::string textoPastaConfigurada(const std::string& texto) {
  const std::filesystem::path pasta = pastaConfigurada(texto);
  if (pasta.empty()) return "";
  // An empty last part adds the separator only where none ends the path already.
  return platform::utf8FromPath((pasta / "").make_preferred());
}

}  // namespace velto
