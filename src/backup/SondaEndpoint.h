#pragma once
// Whether the status endpoint answers, asked without sending a report.

#include <chrono>
#include <string>

#include "backup/AddLogBackup.h"

namespace velto {

struct TRespostaEndpoint {
  bool respondeu = false;  // an HTTP answer came back, whatever its status
  long codigoHttp = 0;
  std::string erro;        // why none came back
};

// A GET of the endpoint's address (through the proxy when one is set), bounded as a report is. Never throws.
TRespostaEndpoint sondarEndpoint(const TDestinoRelatorios& destino,
                                 std::chrono::milliseconds tempoLimiteConexao = kTempoLimiteConexaoLogBackup,
                                 std::chrono::milliseconds tempoLimiteTotal = kTempoLimiteTotalLogBackup) noexcept;

}  // namespace velto
