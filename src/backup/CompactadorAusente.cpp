// Builds without the zip library: every archive is made by 7z.

#include <stdexcept>

#include "backup/Compactador.h"

namespace velto {

bool compactadorInternoDisponivel() { return false; }

void gravarZip(const std::filesystem::path&, const std::vector<std::filesystem::path>&, int,
               const std::function<bool()>&) {
  throw std::logic_error("compactação interna indisponível nesta compilação");
}

}  // namespace velto
