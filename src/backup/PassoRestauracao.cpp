#include "backup/PassoRestauracao.h"

#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "backup/ArquivosBackup.h"
#include "platform/Arquivos.h"
#include "platform/PastasPrivadas.h"
#include "platform/TextoSistema.h"

namespace velto {

namespace fs = std::filesystem;

TPassoRestauracao::TPassoRestauracao(TContextoJobPtr aContexto) : FContexto(std::move(aContexto)) {}

TPassoRestauracao::~TPassoRestauracao() { removerPasta(); }

bool TPassoRestauracao::executar(const std::string& arquivoBackup, std::string& bancoRestaurado,
                                 std::string& arquivoLog, std::string* motivo, const std::string& dono) {
  FContexto->relatar("RESTORE_START", "Iniciando restauração do banco: ");

  const std::string nome = platform::utf8FromPath(caminhoUtf8(arquivoBackup).filename());
  arquivoLog = platform::utf8FromPath(caminhoUtf8(FContexto->opcoes.caminhoLog) /
                                      caminhoUtf8(trocarExtensao(nome, "_RESTORE.log")));
  std::string porque;
  bool sucesso = false;

  // The restored database is a whole copy of the live one and, with replacement on, becomes the live one:
  // it goes into a folder made for this pass that only the service's user may enter, never into a name
  // in the shared temporary folder where another user could have planted a link or a file.
  const fs::path temporaria = FContexto->pastaTemporaria();
  std::error_code ec;
  removerPasta();
  FPasta = platform::createPrivateDir(temporaria, FContexto->prefixoPastaRestauracao(), ec);
  if (ec) {
    FPasta.clear();
    porque = "não foi possível criar a pasta da restauração em " + platform::utf8FromPath(temporaria) + ": " +
             platform::errorMessage(ec);
  } else {
    bancoRestaurado = platform::utf8FromPath(FPasta / caminhoUtf8(trocarExtensao(nome, ".fdb")));
    TArquivoProvisorio provisorio(caminhoUtf8(bancoRestaurado));
    // The restore runs in the embedded engine, which takes the user it is given as the new database's owner.
    const std::string& usuario = dono.empty() ? FContexto->opcoes.manutencao.usuario : dono;
    sucesso = FContexto->ferramentas.executarGbak({"-c", "-use_", "-v", arquivoBackup, bancoRestaurado}, usuario,
                                                  arquivoLog, porque);
    if (sucesso && !platform::isPrivateEntry(caminhoUtf8(bancoRestaurado), fs::file_type::regular)) {
      sucesso = false;
      porque = "o banco restaurado " + bancoRestaurado + " não é o arquivo criado pela restauração";
    }
    if (sucesso) {
      FVersaoRestaurado = platform::fileVersion(caminhoUtf8(bancoRestaurado));
      provisorio.confirmar();
    }
  }
  if (!sucesso) removerPasta();

  if (sucesso) FContexto->relatar("RESTORE_SUCCESS", "Restauração finalizado com sucesso: ");
  else FContexto->relatar("RESTORE_FAIL", "Falha na restauração: ");
  if (motivo) *motivo = porque;
  return sucesso;
}

void TPassoRestauracao::removerPasta() noexcept {
  if (FPasta.empty()) return;
  std::error_code ec;
  // Only the folder this pass made, as it made it: never what a link in its place would name.
  if (platform::isPrivateEntry(FPasta, fs::file_type::directory)) fs::remove_all(FPasta, ec);
  FPasta.clear();
  FVersaoRestaurado.reset();
}

void TPassoRestauracao::verificarBancoRestaurado(const std::string& bancoRestaurado) const {
  const auto agora = platform::fileVersion(caminhoUtf8(bancoRestaurado));
  // The same file, not the same bytes: reading its owner attaches to it and may touch its header.
  if (!FVersaoRestaurado || !agora || agora->device != FVersaoRestaurado->device ||
      agora->inode != FVersaoRestaurado->inode || !platform::isPrivateEntry(FPasta, fs::file_type::directory) ||
      !platform::isPrivateEntry(caminhoUtf8(bancoRestaurado), fs::file_type::regular))
    throw std::runtime_error("O banco restaurado " + bancoRestaurado + " mudou depois da restauração");
}

void TPassoRestauracao::limparRestauracoesInterrompidas() {
  // Named as executar names them; no job of this database runs now, so any such folder of the service's
  // user was left by one that was cut off.
  const fs::path pasta = FContexto->pastaTemporaria();
  const std::string inicio = FContexto->prefixoPastaRestauracao();
  std::error_code ec;
  std::vector<fs::path> deixadas;
  for (const auto& e : fs::directory_iterator(pasta, ec)) {
    const std::string nome = platform::utf8FromPath(e.path().filename());
    if (nome.size() == inicio.size() + 6 && nome.rfind(inicio, 0) == 0 &&
        platform::isPrivateEntry(e.path(), fs::file_type::directory))
      deixadas.push_back(e.path());
  }
  for (const fs::path& deixada : deixadas) {
    fs::remove_all(deixada, ec);
    FContexto->log->info("Removido o banco restaurado de um processo interrompido: " + platform::utf8FromPath(deixada));
  }
}

}  // namespace velto
