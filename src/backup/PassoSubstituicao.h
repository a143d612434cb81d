#pragma once
// The replacement of the live database by the restored copy, and the repair of one that a crash cut off.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "backup/ContextoJob.h"

namespace velto {

class IArquivosBanco;
class TPassoRestauracao;
class TVigiaBanco;

class TPassoSubstituicao {
 public:
  explicit TPassoSubstituicao(TContextoJobPtr aContexto);
  ~TPassoSubstituicao();

  // Attaches the watcher of the live database, before its backup; a failure is kept for the replacement.
  void abrirVigia();
  // The live database's owner as the watcher read it; empty when unknown.
  std::string donoVigiado() const;
  // Reports "SUBSTITUIR_START", then "SUBSTITUIR_SUCCESS", or "SUBSTITUIR_FAIL" and throws. `restauracao`,
  // when `bancoRestaurado` is its restore's, must still hold the very file that restore made.
  void executar(const std::string& bancoRestaurado, const TPassoRestauracao* restauracao = nullptr);
  // Finishes or undoes, from the names on disk, a replacement a crash cut off. Logs what it did.
  void recuperarSubstituicaoInterrompida();

 private:
  // Throws unless the watcher is attached and the restored file is the restore's and of the live one's owner.
  void verificarRestaurado(const std::string& bancoRestaurado, const TPassoRestauracao* restauracao);
  // Once nobody is attached: the staged copy `<db>.<numero>.troca` takes the live path under the lock, the
  // old file becoming the safety copy. `provisorio` is cleared once the staged copy is no longer to remove.
  void trocar(IArquivosBanco& arquivos, const std::filesystem::path& banco, const std::string& numero,
              std::uint32_t proximaTransacao, std::filesystem::path& provisorio);
  // The owner of a database file on this machine (MON$OWNER), read by isql in a child process; its script
  // goes into `pasta`, else beside the file.
  std::string donoDoArquivo(const std::string& arquivo, const std::filesystem::path& pasta);

  TContextoJobPtr FContexto;
  std::unique_ptr<TVigiaBanco> FVigia;  // from before the backup until the swap
  std::string FErroVigia;
};

}  // namespace velto
