#pragma once
// The test restore of a job: gbak restores the backup into a private folder made for the pass in the
// temporary folder, which the step removes again with what it holds.

#include <filesystem>
#include <optional>
#include <string>

#include "backup/ContextoJob.h"
#include "platform/Arquivos.h"

namespace velto {

class TPassoRestauracao {
 public:
  explicit TPassoRestauracao(TContextoJobPtr aContexto);
  // Takes the restore folder with it, also when the job was cut short.
  ~TPassoRestauracao();
  TPassoRestauracao(const TPassoRestauracao&) = delete;
  TPassoRestauracao& operator=(const TPassoRestauracao&) = delete;

  // Reports "RESTORE_START", then "RESTORE_SUCCESS" or "RESTORE_FAIL". True when the backup restored into
  // `bancoRestaurado`; `arquivoLog` becomes the restore's tool log. On failure `motivo` (when given) says
  // why, and no folder is left. `dono` becomes the restored database's owner; empty: the maintenance user.
  bool executar(const std::string& arquivoBackup, std::string& bancoRestaurado, std::string& arquivoLog,
                std::string* motivo = nullptr, const std::string& dono = "");
  // The private folder of the last restore; empty when there is none.
  const std::filesystem::path& pasta() const { return FPasta; }
  // Throws unless `bancoRestaurado` is still the file the last restore made.
  void verificarBancoRestaurado(const std::string& bancoRestaurado) const;
  // Removes the folder of the last restore with what it holds.
  void removerPasta() noexcept;
  // Restore folders in the temporary folder that an interrupted job of this database left.
  void limparRestauracoesInterrompidas();

 private:
  TContextoJobPtr FContexto;
  std::filesystem::path FPasta;                             // made for this pass's test restore; removed after it
  std::optional<platform::TFileVersion> FVersaoRestaurado;  // the restored file as the restore left it
};

}  // namespace velto
