#pragma once
// The command line of velto-backup-tool: no argument runs the service; "INSTALL" or "UNINSTALL"
// registers or removes it with the service manager, "SILENT" keeps the success message back.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velto {

struct TOpcoesInstalacao {
  // Absolute path of the service's executable.
  std::filesystem::path executavel;
  // Folder of the unit file; empty means the system's.
  std::filesystem::path pastaUnidades;
  // Stand-ins for systemctl and for the question whether systemd runs; empty means the real ones.
  std::function<int(const std::vector<std::string>&)> executarGerenciador;
  std::function<bool()> gerenciadorAtivo;
};

// The systemd unit the service is registered with; "@EXECUTABLE@" stands for the executable.
const std::string& modeloUnidadeSystemd();

// The exit code of a registration, or nothing when the arguments ask for the service to run. Success
// messages go to `saida`, failures (always shown) and notes to `erros`.
std::optional<int> executarLinhaComando(const std::vector<std::string>& argumentos, const TOpcoesInstalacao& opcoes,
                                        std::ostream& saida, std::ostream& erros);

}  // namespace velto
