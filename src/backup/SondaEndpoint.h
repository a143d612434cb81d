#pragma once
// Whether the status endpoint can be reached, asked without sending it anything: its name is resolved, a
// connection made (and TLS completed for https), and closed again before any request.

#include <chrono>
#include <string>

#include "backup/AddLogBackup.h"

namespace velto {

struct TRespostaEndpoint {
  bool alcancado = false;  // the connection was made (through the proxy when one is set)
  bool tls = false;        // and TLS was completed on it
  std::string endereco;    // the address and port connected to: the endpoint's, or the proxy's
  long codigoProxy = 0;    // the proxy's answer to the request for a connection, when it refused
  std::string erro;        // why it was not reached
};

// Through the proxy when one is set: the proxy is asked to open the connection (CONNECT), so the endpoint
// still gets no request. Bounded as a report is. Never throws.
TRespostaEndpoint sondarEndpoint(const TDestinoRelatorios& destino,
                                 std::chrono::milliseconds tempoLimiteConexao = kTempoLimiteConexaoLogBackup,
                                 std::chrono::milliseconds tempoLimiteTotal = kTempoLimiteTotalLogBackup) noexcept;

}  // namespace velto
