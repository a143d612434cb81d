#pragma once
// CHECK: whether a configuration can back up, asked of everything a pass needs, without changing anything.

#include <filesystem>
#include <ostream>

namespace velto {

// Prints one line per check (OK, WARN or FAIL and the reason) and returns 0 when nothing failed, 1 otherwise.
int executarCheck(const std::filesystem::path& arquivoConfiguracao, std::ostream& saida, std::ostream& erros);

}  // namespace velto
