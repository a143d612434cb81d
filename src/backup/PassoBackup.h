#pragma once
// The backup step of a job: gbak writes the database into a time-stamped file under a temporary name, its
// output into the tool log; a checked backup that is on disk gets its final name, never over another file.

#include <filesystem>
#include <string>

#include "backup/ContextoJob.h"

namespace velto {

class TPassoBackup {
 public:
  explicit TPassoBackup(TContextoJobPtr aContexto);

  // Reports "BACKUP_START", then "BACKUP_SUCCESS" or "BACKUP_FAIL". True when the backup is made;
  // `arquivoBackup` and `arquivoLog` name the backup and its tool log (also after a failure, once chosen).
  // On failure `motivo` (when given) says why, in words for the service log. An empty folder setting is an
  // error.
  bool executar(std::string& arquivoBackup, std::string& arquivoLog, std::string* motivo = nullptr);

 private:
  // The backup by the server's services manager, which writes the file itself: the fast form, tried for a
  // database on this machine. False, with the tool log saying why, when it did not make the backup.
  bool backupPeloServidor(const std::filesystem::path& parcial, const std::string& arquivoLog, std::string& motivo,
                          bool& definitiva, bool& terminou);
  bool servidorLocal() const;
  // The backup file name of this run: the usual one, or with "_2", "_3"... when an earlier file has it.
  std::string nomeBackupLivre(const std::string& carimbo) const;
  // Gives the checked backup its final name once it is on disk; false, with `motivo`, when it cannot.
  bool publicar(const std::filesystem::path& parcial, const std::filesystem::path& backup,
                TArquivoProvisorio& provisorio, std::string& motivo);
  // Keeps what gbak finished under a name that says it failed; `motivo` then says where.
  void guardarFalhou(const std::filesystem::path& parcial, const std::filesystem::path& backup,
                     TArquivoProvisorio& provisorio, std::string& motivo);

  TContextoJobPtr FContexto;
  const TOpcoesJob& FOpcoes;
};

}  // namespace velto
