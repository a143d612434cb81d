#pragma once
// A restored database made the way the backup job makes one: gbak -b through the server, then gbak -c to a
// plain path, which runs the embedded engine, so the file belongs to the user running the test (root here),
// not to the server's user.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/TestSupport.h"

namespace velto::test::firebird {

// Writes at `destino` a restored database whose MARKER holds `marker`.
inline void criarBancoRestaurado(const std::filesystem::path& destino, const std::string& marker) {
  TTempDir servidor(true);
  const std::filesystem::path origem = servidor / "origem.fdb";
  const std::filesystem::path copia = servidor / "origem.fbk";
  createDatabase(origem, marker);
  const std::string credenciais = "ISC_USER=SYSDBA ISC_PASSWORD=" + shellQuote(sysdbaPassword()) + " ";
  std::string saida;
  if (runShell(credenciais + "gbak -b " + shellQuote("localhost:" + origem.string()) + " " + shellQuote(copia.string()),
               &saida) != 0)
    throw std::runtime_error("gbak -b failed: " + saida);
  if (runShell(credenciais + "gbak -c " + shellQuote(copia.string()) + " " + shellQuote(destino.string()), &saida) != 0)
    throw std::runtime_error("gbak -c failed: " + saida);
}

}  // namespace velto::test::firebird
