#pragma once
// The tool runs of a backup job: gbak and 7z as child processes, their output saved as tool logs with the
// maintenance user masked, and the check of that output for failures.

#include <string>
#include <vector>

#include "backup/Comando.h"
#include "log/Log.h"

namespace velto {

// The database user every gbak run and the substitution connection use (settings of the backup tool).
struct TCredenciaisManutencao {
  std::string usuario;
  std::string senha;
};

class TFerramentasJob {
 public:
  // `gbak` is the configured path of gbak; `aSaida` hears each tool's output as it comes (may be empty).
  TFerramentasJob(ILogPtr aLog, std::string gbak, TCredenciaisManutencao manutencao, TLimitesComando limites,
                  TComando::TSaida aSaida);

  const TCredenciaisManutencao& manutencao() const { return FManutencao; }
  const TLimitesComando& limites() const { return FLimites; }

  // The gbak to run: the configured one when it is there, else the PATH's.
  std::string programaGbak() const;
  // Runs a tool; its output, with the maintenance user masked, is written to `arquivoLog` while the
  // tool runs (dropped when the path is empty).
  TResultadoComando executarComando(const TLinhaComando& comando, const std::string& arquivoLog);
  // One gbak run with its tool log masked and checked; true when it succeeded and the log shows no failure,
  // else `motivo` says why.
  // `definitiva` (when given) says whether a failure would fail again at once: ended at its time limit or
  // by a stop.
  // `terminou` (when given) says whether gbak ended by itself with exit code 0: the file it wrote is whole,
  // whatever its output says.
  // `usuario` logs in: it and the maintenance password reach gbak through its environment, never its command
  // line, where any local user could read them.
  bool executarGbak(const std::vector<std::string>& argumentos, const std::string& usuario,
                    const std::string& arquivoLog, std::string& motivo, bool* definitiva = nullptr,
                    bool* terminou = nullptr);
  // Masks the maintenance user once more in a whole tool log, in any letter case. Fails with an error when
  // the log cannot be read or written.
  void ocultarUsuarioLog(const std::string& arquivoLog);
  // Fails with the error "Falha no processo" when the tool log shows a failure of gbak's.
  void verificarLogProcesso(const std::string& arquivoLog);
  // Adds a line of the service's own to the end of a tool log.
  static void anotarLog(const std::string& arquivoLog, const std::string& linha);

 private:
  ILogPtr FLog;
  std::string Fgbak;
  TCredenciaisManutencao FManutencao;
  TLimitesComando FLimites;
  TComando::TSaida FSaida;
  std::vector<std::string> FEcosFerramentas;  // the paths given to gbak in this job, which its output echoes
};

}  // namespace velto
