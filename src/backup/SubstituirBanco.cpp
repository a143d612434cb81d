// Replacement of the live database by the restored one. The restored copy is staged beside the live file
// first, so the live path only ever holds a complete database: the old one, or the new one.

#include <filesystem>
#include <memory>
#include <string>

#include "backup/ArquivosBanco.h"
#include "backup/ProcessBackup.h"
#include "backup/VeltoDataBase.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

// Ends every other attachment to the live database, so the server lets the file go.
void encerrarOutrasConexoes(const std::string& especificacao, const TCredenciaisManutencao& manutencao) {
  TVeltoDataBase banco;
  banco.setDBName(especificacao);
  banco.DBParams() = {"user_name=" + manutencao.usuario, "password=" + manutencao.senha};
  banco.Open(true);
  // Result ignored: without the rights to end them, the wait for the file below is what fails.
  banco.Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  banco.Close();
}

}  // namespace

void TProcessBackup::substituirBanco(const std::string& bancoRestaurado) {
  const std::string especificacao = especificacaoBanco();
  FAddLogBackup->add("SUBSTITUIR_START", "Substituindo o banco: " + especificacao);

  std::shared_ptr<IArquivosBanco> arquivos = FAmbiente.arquivosBanco;
  if (!arquivos) arquivos = std::make_shared<TArquivosBanco>();

  // The path of this machine, as configured, even when the server named by Fhost is another one.
  const fs::path banco(Fbanco);
  fs::path copiaSeguranca = banco;
  copiaSeguranca.replace_extension(".fdb.ant");

  fs::path temporario;
  try {
    // Users keep working while the (possibly long) copy runs.
    temporario = arquivos->copiarParaTemporario(bancoRestaurado, banco);

    encerrarOutrasConexoes(especificacao, FManutencao);

    // The server may still be closing the file after the last detach; a file it still has open would keep
    // serving new attachments from the old database under its safety-copy name. Holding the lock also keeps
    // new attachments out until both renames are done.
    auto trava = arquivos->travarExclusivo(banco, FAmbiente.esperaBancoLiberado);

    // Newest safety copy wins: the rename replaces an older one in the same step.
    arquivos->renomear(banco, copiaSeguranca);
    try {
      arquivos->renomear(temporario, banco);
    } catch (...) {
      try {
        arquivos->renomear(copiaSeguranca, banco);
      } catch (...) {
        // The old database stays complete under the safety-copy name; the first error is the one to report.
      }
      throw;
    }
    temporario.clear();
  } catch (...) {
    FAddLogBackup->add("SUBSTITUIR_FAIL", "Falha na substituição do banco: " + especificacao);
    if (!temporario.empty()) arquivos->remover(temporario);
    throw;
  }

  FAddLogBackup->add("SUBSTITUIR_SUCCESS", "Banco substituído: " + especificacao);
}

}  // namespace velto
