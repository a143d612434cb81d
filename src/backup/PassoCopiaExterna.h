#pragma once
// The step of a backup job that copies the archive it made (or its backup, without compression) off the
// server, to S3-compatible object storage, as "<prefixo>/<cnpj>/<file name>". A failed copy is logged and
// reported, and leaves the local file and the rest of the job as they are.

#include <filesystem>

#include "backup/ContextoJob.h"
#include "backup/CopiaExterna.h"

namespace velto {

class TPassoCopiaExterna {
 public:
  explicit TPassoCopiaExterna(TContextoJobPtr aContexto);

  // Whether the surroundings hold an active copy off the server.
  bool ativa() const;
  // Copies `arquivo`; logs "Copiando para o armazenamento externo" and a success or a failure line, and
  // reports COPIA_START and COPIA_SUCCESS or COPIA_FAIL. Does nothing when the copy is not active. Never
  // throws: true when the copy is on the store.
  bool executar(const std::filesystem::path& arquivo) noexcept;

 private:
  TContextoJobPtr FContexto;
};

}  // namespace velto
