#include "backup/PassoBackup.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "backup/ArquivosBackup.h"
#include "platform/Arquivos.h"
#include "platform/Espera.h"
#include "platform/PastasPrivadas.h"
#include "platform/TextoSistema.h"

namespace velto {

namespace fs = std::filesystem;

TPassoBackup::TPassoBackup(TContextoJobPtr aContexto) : FContexto(std::move(aContexto)), FOpcoes(FContexto->opcoes) {}

std::string TPassoBackup::nomeBackupLivre(const std::string& carimbo) const {
  // Two databases with the same file name, or a time that runs twice in one minute, would otherwise
  // give the same names, and the later backup would silently take the place of the earlier one.
  const fs::path pastaBackup = caminhoUtf8(FOpcoes.caminhoBackup);
  const fs::path pastaLog = caminhoUtf8(FOpcoes.caminhoLog);
  const auto ocupado = [&](const std::string& nome) {
    std::error_code ec;
    for (const fs::path& p :
         {pastaBackup / caminhoUtf8(nome), pastaBackup / caminhoUtf8(trocarExtensao(nome, ".zip")),
          FContexto->nomeFalhou(pastaBackup / caminhoUtf8(nome)), pastaLog / caminhoUtf8(trocarExtensao(nome, ".log")),
          pastaLog / caminhoUtf8(trocarExtensao(nome, "_RESTORE.log"))}) {
      if (fs::exists(fs::symlink_status(p, ec))) return true;
    }
    return false;
  };
  const std::string banco = nomeArquivoBanco(FOpcoes.banco);
  std::string nome = FOpcoes.prefixo + trocarExtensao(banco, carimbo + "." + FOpcoes.extensao);
  for (int n = 2; ocupado(nome) && n < 1000; ++n)
    nome = FOpcoes.prefixo + trocarExtensao(banco, carimbo + "_" + std::to_string(n) + "." + FOpcoes.extensao);
  return nome;
}

bool TPassoBackup::servidorLocal() const {
  // The host as configured, without a port ("localhost/3051").
  const std::string host = FOpcoes.host.substr(0, FOpcoes.host.find('/'));
  return host.empty() || host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

bool TPassoBackup::backupPeloServidor(const fs::path& parcial, const std::string& arquivoLog, std::string& motivo,
                                      bool& definitiva, bool& terminou) {
  // The server reads its own database and writes the file, without sending every row over a connection:
  // several times faster. It writes as its own user, with its own umask: into a folder made for this run that
  // only that user may enter (the owner of the database file), so nobody else reads the backup as it grows.
  // The server must be able to enter the backup folder.
  std::error_code ec;
  // For an alias, whoever owns the backup folder: the server writes there only when it is that user.
  fs::path dono = caminhoUtf8(FOpcoes.banco);
  if (!fs::exists(dono, ec)) dono = caminhoUtf8(FOpcoes.caminhoBackup);
  const fs::path pasta =
      platform::createDirForOwnerOf(caminhoUtf8(FOpcoes.caminhoBackup), FContexto->prefixoPastaServidor(), dono, ec);
  if (ec) {
    motivo =
        "não foi possível criar a pasta do servidor em " + FOpcoes.caminhoBackup + ": " + platform::errorMessage(ec);
    return false;
  }
  struct TRemoverPasta {
    fs::path pasta;
    ~TRemoverPasta() {
      std::error_code e;
      if (!pasta.empty()) fs::remove_all(pasta, e);
    }
  } removerPasta{pasta};
  const fs::path doServidor = pasta / parcial.filename();

  const std::string servico = (FOpcoes.host.empty() ? std::string("localhost") : FOpcoes.host) + ":service_mgr";
  const bool feito = FContexto->ferramentas.executarGbak(
      {"-b", "-g", "-l", "-t", "-v", "-se", servico, FOpcoes.banco, platform::utf8FromPath(doServidor)},
      FOpcoes.manutencao.usuario, arquivoLog, motivo, &definitiva, &terminou);
  // Not even a whole file: the caller tries over a connection, unless the run may not be repeated.
  if (!feito && !terminou) return false;
  // The file is the server's: it gets the owner and mode of the service's other files before it leaves the
  // folder, also when its output shows a failure, since the caller keeps it then.
  platform::takeOwnership(doServidor, ec);
  if (!ec) {
    fs::remove(parcial, ec);
    platform::renameNoReplace(doServidor, parcial, ec);
  }
  if (ec) {
    // Whole but still the server's: it stays in the private folder, which the log names.
    motivo = "não foi possível tomar posse do backup " + platform::utf8FromPath(doServidor) + ": " +
             platform::errorMessage(ec) + "; o backup concluído ficou em " + platform::utf8FromPath(pasta);
    removerPasta.pasta.clear();
    definitiva = true;
    terminou = false;
    return false;
  }
  if (!feito) return false;
  TFerramentasJob::anotarLog(arquivoLog, "Backup feito pelo gerenciador de serviços do servidor (gbak -se)");
  return true;
}

bool TPassoBackup::publicar(const fs::path& parcial, const fs::path& backup, TArquivoProvisorio& provisorio,
                            std::string& motivo) {
  // Only a checked backup that is on disk gets the name that retention and people take for a backup:
  // retention deletes older backups right after, and a power cut must not leave an empty newest one.
  try {
    std::error_code ec;
    FContexto->sincronizar(parcial);
    if (FContexto->ambiente.renomear) FContexto->ambiente.renomear(parcial, backup, ec);
    else platform::renameNoReplace(parcial, backup, ec);
    if (ec) {
      motivo = "não foi possível renomear o backup para " + platform::utf8FromPath(backup) + ": " +
               platform::errorMessage(ec);
      return false;
    }
    provisorio.confirmar();
    FContexto->sincronizar(backup);
  } catch (const std::exception& e) {
    motivo = e.what();
    return false;
  }
  return true;
}

void TPassoBackup::guardarFalhou(const fs::path& parcial, const fs::path& backup, TArquivoProvisorio& provisorio,
                                 std::string& motivo) {
  // What gbak finished may be the only recent backup: it is never thrown away, but kept under a name that
  // says it failed, which no count of good backups and no clean-up of half-written files takes in. Retention
  // keeps the newest of them as a kind of their own.
  std::error_code ec;
  fs::path guardado = FContexto->nomeFalhou(backup);
  platform::renameNoReplace(parcial, guardado, ec);
  if (ec) guardado = parcial;  // still whole; this pass's retention leaves it alone
  provisorio.confirmar();
  FContexto->ambiente.arquivosDaPassagem->push_back(guardado);
  motivo += "; o backup concluído foi mantido em " + platform::utf8FromPath(guardado);
}

bool TPassoBackup::executar(std::string& arquivoBackup, std::string& arquivoLog, std::string* motivo) {
  FContexto->relatar("BACKUP_START", "Iniciando backup do banco: ");

  // Prefix and extension become file names and retention masks: one that leaves the folders or matches
  // files the service never made fails the step before anything is written or deleted.
  if (const std::string invalidos = FContexto->nomesInvalidos(); !invalidos.empty()) {
    FContexto->relatar("BACKUP_FAIL", "Falha no backup: ");
    if (motivo) *motivo = invalidos;
    return false;
  }

  if (FOpcoes.caminhoBackup.empty()) throw std::runtime_error("Pasta de backup não configurada");
  if (FOpcoes.caminhoLog.empty()) throw std::runtime_error("Pasta de log do backup não configurada");
  // A folder that cannot be created shows up as a failed gbak run below.
  std::error_code ec;
  fs::create_directories(caminhoUtf8(FOpcoes.caminhoBackup), ec);
  fs::create_directories(caminhoUtf8(FOpcoes.caminhoLog), ec);

  const std::string nome = nomeBackupLivre(carimboTempo(platform::localTime(FContexto->ambiente.relogio())));
  const fs::path backup = caminhoUtf8(FOpcoes.caminhoBackup) / caminhoUtf8(nome);
  arquivoBackup = platform::utf8FromPath(backup);
  arquivoLog = platform::utf8FromPath(caminhoUtf8(FOpcoes.caminhoLog) / caminhoUtf8(trocarExtensao(nome, ".log")));

  const fs::path parcial = FContexto->nomeParcial(backup);
  TArquivoProvisorio provisorio(parcial);
  std::string porque;
  bool definitiva = false;
  bool terminou = false;  // gbak wrote the whole file
  const bool peloServidor = FContexto->ambiente.backupPeloServidor && servidorLocal();
  bool sucesso = peloServidor && backupPeloServidor(parcial, arquivoLog, porque, definitiva, terminou);
  if (!sucesso && !definitiva && !terminou) {
    // A remote database, or a services manager that could not make it (most often: the server's user may
    // not enter the backup folder): over a connection, as gbak does by default.
    std::error_code removido;
    fs::remove(parcial, removido);
    sucesso = FContexto->ferramentas.executarGbak(
        {"-b", "-g", "-l", "-t", "-v", FContexto->especificacaoBanco(), platform::utf8FromPath(parcial)},
        FOpcoes.manutencao.usuario, arquivoLog, porque, nullptr, &terminou);
    if (sucesso && peloServidor)
      TFerramentasJob::anotarLog(
          arquivoLog,
          "Backup feito pela conexão com o servidor (gbak sem -se): o gerenciador de serviços não o "
          "fez; a pasta de backup deve permitir a entrada do usuário do servidor");
  }
  if (sucesso) sucesso = publicar(parcial, backup, provisorio, porque);
  if (!sucesso && terminou && fs::exists(fs::symlink_status(parcial, ec)))
    guardarFalhou(parcial, backup, provisorio, porque);

  // The endpoint reads the database from what follows the report's own text; the reason goes to the
  // service log (and so to STATUS), which names local paths the endpoint has no business with.
  if (sucesso) FContexto->relatar("BACKUP_SUCCESS", "Backup finalizado com sucesso: ");
  else FContexto->relatar("BACKUP_FAIL", "Falha no backup: ");
  if (motivo) *motivo = porque;
  return sucesso;
}

}  // namespace velto
