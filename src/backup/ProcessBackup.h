#pragma once
// One database's backup job: backup with gbak, optional test restore, optional replacement of the live
// database, optional compression, then retention. Created, run once and destroyed by the backup task
// thread, one database after another.

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "backup/AddLogBackup.h"
#include "backup/Comando.h"
#include "backup/CopiaExterna.h"
#include "backup/Retencao.h"
#include "log/Log.h"
#include "platform/Platform.h"

namespace velto {

class IArquivosBanco;
class TVigiaBanco;

// The database user every gbak run and the substitution connection use (settings of the backup tool).
struct TCredenciaisManutencao {
  std::string usuario;
  std::string senha;
};

// What the job takes from its surroundings; the defaults are the real ones, tests replace them.
struct TAmbienteJob {
  // Local wall clock for the time stamp of the file names.
  std::function<std::chrono::system_clock::time_point()> relogio = [] { return std::chrono::system_clock::now(); };
  // Folders searched, in order, for the archiver; empty means beside the executable, then the PATH.
  std::vector<std::filesystem::path> pastasProgramas;
  // Folder of the restored database; empty means the system's temporary folder.
  std::filesystem::path pastaTemporaria;
  // File operations of the substitution; empty means the real file system.
  std::shared_ptr<IArquivosBanco> arquivosBanco;
  // Flushes a finished backup or archive to disk before it counts as made; empty means sincronizarNoDisco.
  std::function<void(const std::filesystem::path&)> sincronizar;
  // How long the substitution waits for the server to let the live file go once the attachments are ended.
  std::chrono::milliseconds esperaBancoLiberado = std::chrono::seconds(30);
  // The files of the pass this job belongs to; the job adds its own. Shared by the jobs of one pass, so
  // that a later database's retention never deletes an earlier one's fresh backup.
  std::shared_ptr<TArquivosDaPassagem> arquivosDaPassagem = std::make_shared<TArquivosDaPassagem>();
  // Longest run of one tool before it is ended and its step fails; 0: none.
  std::chrono::seconds limiteFerramenta{0};
  // Raised when a stop of the service has waited long enough: the running tool is ended, no other starts.
  TInterrupcaoPtr interrupcao;
  // Gives the checked backup its final name, never replacing a file; empty means platform::renameNoReplace.
  std::function<void(const std::filesystem::path&, const std::filesystem::path&, std::error_code&)> renomear;
  // Tries the backup of a database on this machine by the server's services manager first.
  bool backupPeloServidor = true;
  // Archives by 7z (smaller, slower) instead of the service's own Deflate.
  bool compressaoMenor = false;
  // The service's queue of status reports (full form only); empty: each report is posted while the job waits.
  std::shared_ptr<TFilaRelatorios> filaRelatorios;
  // Hears each tool's output as it comes (progress figures); empty: nobody.
  TComando::TSaida saidaFerramenta;
  // The copy of the archive off the server; empty: none.
  TConfiguracaoCopiaExternaPtr copiaExterna;
};

class TProcessBackup {
 public:
  // Full form, used by the service: posts reports when a company code or a CNPJ is set.
  TProcessBackup(ILogPtr aLog, std::string host, std::string banco, std::string caminhoBackup, std::string caminhoLog,
                 std::string prefixo, std::string extensao, std::string gbak, std::string gfix, int qtdeDiasBackup,
                 bool compactar, bool restaurar, bool substituir, std::string aCodEmpresa, std::string aCnpj,
                 bool aProxyAtivo, std::string aProxyHostname, std::string aProxyUserName, std::string aProxyPassword,
                 int aProxyPort, TCredenciaisManutencao manutencao, std::string urlLogBackup,
                 TAmbienteJob ambiente = {});

  // Short form: no company code, no CNPJ, no proxy, so every report is dropped.
  TProcessBackup(ILogPtr aLog, std::string host, std::string banco, std::string caminhoBackup, std::string caminhoLog,
                 std::string prefixo, std::string extensao, std::string gbak, std::string gfix, int qtdeDiasBackup,
                 bool compactar, bool restaurar, bool substituir, TCredenciaisManutencao manutencao,
                 TAmbienteJob ambiente = {});

  // Any reporter, for callers that choose it themselves.
  TProcessBackup(ILogPtr aLog, IAddLogBackupPtr aAddLogBackup, std::string host, std::string banco,
                 std::string caminhoBackup, std::string caminhoLog, std::string prefixo, std::string extensao,
                 std::string gbak, std::string gfix, int qtdeDiasBackup, bool compactar, bool restaurar,
                 bool substituir, TCredenciaisManutencao manutencao, TAmbienteJob ambiente = {});

  TProcessBackup(const TProcessBackup&) = delete;
  TProcessBackup& operator=(const TProcessBackup&) = delete;
  ~TProcessBackup();

  void executarTarefa();

  // Repairs what an interrupted pass left for this database: completes or rolls back a cut-off swap and
  // removes staged, restored and half-written files. Logs what it did; never fails.
  void recuperarPasseInterrompido() noexcept;
  // Why the prefix or the extension cannot name this job's files (a folder separator, a wildcard, a control
  // character or ".."), or empty when both can.
  std::string nomesInvalidos() const;

 private:
  friend struct TProcessBackupTestPeer;

  // One file found by a retention pass.
  using TArquivo = velto::TArquivo;

  std::string especificacaoBanco() const;  // Fhost + ":" + Fbanco

  // The job's named steps, in the order executarTarefa runs them.
  void executarEtapas();
  bool fazerBackup(std::string& arquivoBackup, std::string& arquivoLog);
  bool testarRestauracao(const std::string& arquivoBackup, std::string& arquivoLog);
  void substituir(const std::string& bancoRestaurado);
  void compactar(const std::string& arquivoBackup, const std::string& arquivoLog);

  // Backup and restore with gbak.
  // On failure `motivo` (when given) says why, in words for the service log and the report.
  bool executarBackup(std::string& arquivoBackup, std::string& arquivoLog, std::string* motivo = nullptr);
  bool restaurarBackup(const std::string& arquivoBackup, std::string& bancoRestaurado, std::string& arquivoLog,
                       std::string* motivo = nullptr);
  void ocultarUsuarioLog(const std::string& arquivoLog);
  void verificarLogProcesso(const std::string& arquivoLog);
  // Runs a tool; its output, with the maintenance user masked, is written to `arquivoLog` while the
  // tool runs (dropped when the path is empty).
  TResultadoComando executarComando(const TLinhaComando& comando, const std::string& arquivoLog);
  std::string programaGbak() const;
  // One gbak run with its tool log masked and checked; true when it succeeded and the log shows no failure,
  // else `motivo` says why.
  // `definitiva` (when given) says whether a failure would fail again at once: ended at its time limit or
  // by a stop.
  // `terminou` (when given) says whether gbak ended by itself with exit code 0: the file it wrote is whole,
  // whatever its output says.
  // `usuario` logs in: it and the maintenance password reach gbak through its environment, never its command
  // line, where any local user could read them.
  bool executarGbak(const std::vector<std::string>& argumentos, const std::string& usuario,
                    const std::string& arquivoLog, std::string& motivo, bool* definitiva = nullptr,
                    bool* terminou = nullptr);
  // The backup by the server's services manager, which writes the file itself: the fast form, tried for a
  // database on this machine. False, with the tool log saying why, when it did not make the backup.
  bool backupPeloServidor(const std::filesystem::path& parcial, const std::string& arquivoLog, std::string& motivo,
                          bool& definitiva, bool& terminou);
  bool servidorLocal() const;
  // The start of the name of the folder in the backup folder where the server writes a backup.
  std::string prefixoPastaServidor() const;
  // Adds a line of the service's own to the end of a tool log.
  static void anotarLog(const std::string& arquivoLog, const std::string& linha);

  // Replacement of the live database by the restored one.
  void substituirBanco(const std::string& bancoRestaurado);
  // Attaches the watcher of the live database, before its backup; a failure is kept for the substitution.
  void abrirVigia();
  // The owner of a database file on this machine (MON$OWNER), read by isql in a child process.
  std::string donoDoArquivo(const std::string& arquivo);
  // The user the test restore runs as: the live database's owner when known, so a replacement keeps it.
  std::string usuarioRestauracao() const;
  void recuperarSubstituicaoInterrompida();
  // Restore folders in the temporary folder that an interrupted job of this database left.
  void limparRestauracoesInterrompidas();
  // The private folder of this pass's test restore: its name's start, and its removal with what it holds.
  std::string prefixoPastaRestauracao() const;
  void removerPastaRestauracao() noexcept;
  // Throws unless `bancoRestaurado` is still the file this pass's restore made.
  void verificarBancoRestaurado(const std::string& bancoRestaurado) const;

  // Compression and retention.
  void compactarBackup(const std::string& arquivoBackup, const std::string& arquivoLog);
  // Whether archives are written in this process rather than by 7z.
  bool compactacaoInterna() const;
  // Begins the archive of the backup alone while the test restore runs; the tool log joins it when the
  // compression step comes. Dropped, with what it wrote, when the job ends before.
  void anteciparCompactacao(const std::string& arquivoBackup);
  void descartarCompactacaoAntecipada() noexcept;
  bool cancelarCompactacao() const;
  // Gives a complete archive its name once it is on disk.
  void publicarArquivo(const std::filesystem::path& parcial, const std::string& arquivoZip);
  void verificarBackupsAntigos();
  void avisarQuantidadeInvalida();
  void limparBackupsAnteriores(const std::string& extensao, const std::string& pasta);
  // Backups of an interrupted run, still under their temporary name.
  void limparBackupsParciais();
  std::filesystem::path nomeParcial(const std::filesystem::path& arquivoBackup) const;
  // Where a backup that gbak finished but that cannot count as a good one is kept: `<name>.falhou`.
  std::filesystem::path nomeFalhou(const std::filesystem::path& arquivoBackup) const;
  // `arquivo` with `sufixo` added to its name, so that no retention mask of a good file matches it.
  std::filesystem::path nomeForaDaRetencao(const std::filesystem::path& arquivo, const std::string& sufixo) const;
  // The backup file name of this run: the usual one, or with "_2", "_3"... when an earlier file has it.
  std::string nomeBackupLivre(const std::string& carimbo) const;
  void sincronizar(const std::filesystem::path& arquivo) const;

  std::string Fhost;
  std::string Fbanco;
  std::string FcaminhoBackup;
  std::string FcaminhoLog;
  std::string Fprefixo;
  std::string Fextensao;
  std::string Fgbak;
  std::string Fgfix;  // kept; no step runs gfix
  bool Fcompactar;
  bool Frestaurar;
  bool Fsubstituir;
  int FQtdeDiasBackup;
  TCredenciaisManutencao FManutencao;
  TAmbienteJob FAmbiente;
  ILogPtr FLog;
  IAddLogBackupPtr FAddLogBackup;
  std::unique_ptr<TVigiaBanco> FVigia;  // from before the backup until the swap, when replacing
  std::vector<std::string> FEcosFerramentas;  // the paths given to gbak in this job, which its output echoes
  std::string FErroVigia;
  std::filesystem::path FPastaRestauracao;  // made for this pass's test restore; removed after it
  std::optional<platform::TFileVersion> FVersaoRestaurado;  // the restored file as the restore left it
  // The archive of the backup alone, written on a thread of its own while the test restore runs.
  struct TCompactacaoAntecipada {
    std::filesystem::path parcial;
    std::atomic<bool> cancelar{false};
    std::exception_ptr erro;
    std::thread trabalho;
  };
  std::unique_ptr<TCompactacaoAntecipada> FAntecipada;
};

}  // namespace velto
