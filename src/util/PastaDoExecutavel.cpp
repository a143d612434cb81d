#include "util/PastaDoExecutavel.h"

#include "platform/Processos.h"
#include "platform/TextoSistema.h"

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

}  // namespace velto
