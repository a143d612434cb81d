#pragma once
// The step of a backup job that copies the archive it made (or its backup, without compression) off the
// server, to S3-compatible object storage, as "<prefixo>/<cnpj>/<file name>". A failed copy is logged and
// reported, and leaves the local file and the rest of the job as they are.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "backup/AddLogBackup.h"
#include "backup/ClienteS3.h"
#include "log/Log.h"

namespace velto {

// What the step needs; the job holds it only when the configuration's section is active.
struct TConfiguracaoCopiaExterna {
  TDestinoS3 destino;
  std::string prefixo;
  std::string cnpj;
  int diasBloqueio = 0;  // 0: objects are not locked
  TAmbienteS3 ambiente;
  // The wall clock the lock's date counts from; empty: the system's.
  std::function<std::chrono::system_clock::time_point()> relogio;
};
using TConfiguracaoCopiaExternaPtr = std::shared_ptr<const TConfiguracaoCopiaExterna>;

// Copies `arquivo`; logs "Copiando para o armazenamento externo" and a success or a failure line, and
// reports COPIA_START and COPIA_SUCCESS or COPIA_FAIL. Does nothing without a configuration. Never throws:
// true when the copy is on the store.
bool copiarParaArmazenamentoExterno(const TConfiguracaoCopiaExternaPtr& configuracao,
                                    const std::filesystem::path& arquivo, ILog& log, IAddLogBackup& relatorios,
                                    const std::string& especificacaoBanco) noexcept;

}  // namespace velto
