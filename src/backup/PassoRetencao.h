#pragma once
// The retention step of a job: the newest files of each kind stay (backups, archives, kept failed backups,
// tool logs), never a file of this pass; and the clean-up of what a cut-off run left under a temporary name.

#include <string>

#include "backup/ContextoJob.h"

namespace velto {

class TPassoRetencao {
 public:
  explicit TPassoRetencao(TContextoJobPtr aContexto);

  // Logs its start and end; an invalid count is logged and reported ("RETENCAO_FAIL") and keeps the newest
  // file of each kind. Never fails.
  void executar();
  // Backups and archives under their temporary name, tool logs half-way through their masking and the
  // server's backup folders that an interrupted run of this database left.
  void limparBackupsParciais();

 private:
  void avisarQuantidadeInvalida();
  void limparBackupsAnteriores(const std::string& extensao, const std::string& pasta);

  TContextoJobPtr FContexto;
};

}  // namespace velto
