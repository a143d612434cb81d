#include "config/ConfigDefaults.h"
#include "config/TextoUtil.h"
#include "platform/Platform.h"

namespace velto {

std::filesystem::path pastaDoExecutavel() {
  // A trailing separator, so that "folder / name" and "folder + name" agree.
#ifdef VELTO_PASTA_PROGRAMA
  // A packaged build: the executables lie in a read-only system folder, the configuration in a fixed one.
  static const std::filesystem::path pasta = platform::pathFromUtf8(VELTO_PASTA_PROGRAMA) / "";
#else
  static const std::filesystem::path pasta = platform::executableDir() / "";
#endif
  return pasta;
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
