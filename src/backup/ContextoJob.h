#pragma once
// What the steps of one database's backup job share: the job's options, its surroundings, where it logs
// and reports, its tool runs and the names of the files it makes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "backup/AddLogBackup.h"
#include "backup/Comando.h"
#include "backup/CopiaExterna.h"
#include "backup/FerramentasJob.h"
#include "backup/Retencao.h"
#include "log/Log.h"
#include "platform/TextoSistema.h"

namespace velto {

class IArquivosBanco;

// What one job does, for which database, into which folders: read from the configuration and the matched
// weekly time, never changed during the job. Every member has an initializer, so that designated
// initializers may leave any of them out.
struct TOpcoesJob {
  std::string host{};           // the server that holds the database, as configured ("localhost", "srv/3051")
  std::string banco{};          // the database's path or alias on that server
  std::string caminhoBackup{};  // folder of the backups and archives
  std::string caminhoLog{};     // folder of the tool logs
  std::string prefixo{};        // put in front of every file name of the job
  std::string extensao{};       // of the backups, without the dot
  std::string gbak{};
  std::string gfix{};      // kept; no step runs gfix
  int qtdeDiasBackup = 0;  // how many files of each kind retention keeps
  bool compactar = false;
  bool restaurar = false;
  bool substituir = false;  // only together with restaurar
  TCredenciaisManutencao manutencao{};
  // Reports are sent only when a company code or a CNPJ is set; where they go, and through which proxy.
  std::string codEmpresa{};
  std::string cnpj{};
  TDestinoRelatorios relatorios{};

  // The database as every report and the closing log line name it: host, ":" and path.
  std::string especificacaoBanco() const { return host + ":" + banco; }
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
  // The service's queue of status reports; empty: each report is posted while the job waits.
  std::shared_ptr<TFilaRelatorios> filaRelatorios;
  // Where the reports go; empty: chosen by the options (posted when a company code or a CNPJ is set).
  IAddLogBackupPtr addLogBackup;
  // Hears each tool's output as it comes (progress figures); empty: nobody.
  TComando::TSaida saidaFerramenta;
  // The copy of the archive off the server; empty: none.
  TConfiguracaoCopiaExternaPtr copiaExterna;
};

// The job keeps its paths as UTF-8 text; a path is only ever made from one through this, because
// path's own conversion of narrow text is the ANSI code page on Windows.
inline std::filesystem::path caminhoUtf8(const std::string& utf8) { return platform::pathFromUtf8(utf8); }

// Suffixes that keep a file out of every retention mask: a backup or archive still being written, a backup
// gbak finished that cannot count as a good one, a tool log half-way through its masking.
inline const std::string kSufixoParcial = ".parcial";
inline const std::string kSufixoFalhou = ".falhou";
inline const std::string kSufixoMascara = ".mascara";

// Shared by the steps of one job, which hold it for their lifetime.
class TContextoJob {
 public:
  // A missing log writes nothing; a missing reporter drops every report.
  TContextoJob(ILogPtr aLog, IAddLogBackupPtr aAddLogBackup, TOpcoesJob aOpcoes, TAmbienteJob aAmbiente = {});

  const TOpcoesJob opcoes;
  const TAmbienteJob ambiente;
  const ILogPtr log;
  const IAddLogBackupPtr addLogBackup;
  // The tool runs of the job; they remember the paths gbak echoes, which no check of its output takes
  // for a failure.
  TFerramentasJob ferramentas;

  std::string especificacaoBanco() const { return opcoes.especificacaoBanco(); }
  // Reports `status` with `texto` followed by the database, as every report of the job.
  void relatar(const std::string& status, const std::string& texto) const;

  // Why the prefix or the extension cannot name this job's files (a folder separator, a wildcard, a control
  // character or ".."), or empty when both can.
  std::string nomesInvalidos() const;
  // `arquivo` under its temporary name while it is written: never counted as a backup or an archive.
  std::filesystem::path nomeParcial(const std::filesystem::path& arquivo) const;
  // Where a backup that gbak finished but that cannot count as a good one is kept: `<name>.falhou`.
  std::filesystem::path nomeFalhou(const std::filesystem::path& arquivoBackup) const;
  // The start of the name of the folder in the backup folder where the server writes a backup.
  std::string prefixoPastaServidor() const;
  // The start of the name of the private folder of a test restore, in the temporary folder.
  std::string prefixoPastaRestauracao() const;
  // Where test restores go: the configured temporary folder or the system's.
  std::filesystem::path pastaTemporaria() const;
  // Puts a finished backup or archive on disk before it counts as made.
  void sincronizar(const std::filesystem::path& arquivo) const;

 private:
  // `arquivo` with `sufixo` added to its name, so that no retention mask of a good file matches it.
  std::filesystem::path nomeForaDaRetencao(const std::filesystem::path& arquivo, const std::string& sufixo) const;
};

using TContextoJobPtr = std::shared_ptr<TContextoJob>;

// Deletes a file that a failed step left half-written, unless the step confirms it.
class TArquivoProvisorio {
 public:
  explicit TArquivoProvisorio(std::filesystem::path arquivo) : FArquivo(std::move(arquivo)) {}
  ~TArquivoProvisorio() {
    if (FArquivo.empty()) return;
    std::error_code ec;
    std::filesystem::remove(FArquivo, ec);
  }
  TArquivoProvisorio(const TArquivoProvisorio&) = delete;
  TArquivoProvisorio& operator=(const TArquivoProvisorio&) = delete;
  void confirmar() { FArquivo.clear(); }

 private:
  std::filesystem::path FArquivo;
};

}  // namespace velto
