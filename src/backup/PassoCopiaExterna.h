#pragma once
// The step of a backup job that copies its archives (or its backups, without compression) off the server, to
// S3-compatible object storage, as "<prefixo>/<cnpj>/<file name>": the one this pass made and those an
// earlier pass could not copy, oldest first. Then the store keeps as many of them as the backup folder does:
// older objects go once their lock has expired. A failed copy is logged and reported, and leaves the local
// files and the rest of the job as they are.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/ClienteS3.h"
#include "backup/ContextoJob.h"
#include "backup/CopiaExterna.h"
#include "backup/Retencao.h"

namespace velto {

class TPassoCopiaExterna {
 public:
  explicit TPassoCopiaExterna(TContextoJobPtr aContexto);

  // Whether the surroundings hold an active copy off the server.
  bool ativa() const;
  // Copies `arquivo`, and every file of its kind in the backup folder that local retention keeps and the
  // store does not hold yet, oldest first; stops at the first failure. Logs "Copiando para o armazenamento
  // externo", a success line per copy or a failure, and reports COPIA_START and COPIA_SUCCESS or COPIA_FAIL.
  // When every copy is on the store, applies the retention to the store. Does nothing when the copy is not
  // active. Never throws: true when every copy is on the store.
  bool executar(const std::filesystem::path& arquivo) noexcept;

 private:
  // The local files to be on the store, oldest first: those of the kind of `arquivo` that retention keeps.
  std::vector<TArquivo> arquivosParaCopiar(const std::filesystem::path& arquivo) const;
  void copiar(TClienteS3& cliente, const std::filesystem::path& arquivo, const std::string& chave);
  // Drops the uploads of this job's kind cut off midway that can no longer serve: their object is on the
  // store whole (`objetos`, the listing), or their file is gone from `pastaBackup` or changed size. Each is
  // aborted on the store and its state file removed; a failure is logged and left for the next pass.
  void descartarEnviosObsoletos(TClienteS3& cliente, const std::filesystem::path& pastaBackup,
                                const std::string& pastaRemota, const std::string& mascara,
                                const std::vector<TObjetoS3>& objetos) noexcept;
  // Whether the store's current version of `chave` holds what `arquivo` holds: the version this service
  // sent (by its record, else by the SHA-256 in the object's metadata), not only an object of its size.
  bool noArmazenamento(TClienteS3& cliente, const std::filesystem::path& arquivo, const std::string& chave,
                       std::uint64_t tamanho);
  // Deletes from the store the objects of `objetos` beyond the count retention keeps, oldest first, unless
  // their lock has not expired yet (then the log says until when). Never fails the step.
  void aplicarRetencaoRemota(TClienteS3& cliente, std::vector<TObjetoS3> objetos,
                             const std::vector<std::string>& copiados);

  TContextoJobPtr FContexto;
};

}  // namespace velto
