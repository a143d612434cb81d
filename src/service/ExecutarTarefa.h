#pragma once
// One backup pass on a thread of its own: the backup job of every configured database, one after the
// other, with the options of the matched weekly time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "backup/FilaRelatorios.h"
#include "backup/ProcessBackup.h"
#include "config/VeltoConfiguracao.h"
#include "log/Log.h"
#include "service/AcompanhamentoPassagem.h"

namespace velto {

// Everything one backup job is built from. The surroundings carry what the pass shares with its jobs: the
// list of the files the pass has made (which no retention may delete), the tool limit, the pass's
// interruption (raised when a stop has waited long enough), the service's report queue and the hearer of
// every tool's output.
struct TParametrosJob {
  ILogPtr aLog;
  TOpcoesJob opcoes;
  TAmbienteJob ambiente;
};

// Builds, runs and disposes of one backup job; an error it lets out ends the pass.
using TFabricaJob = std::function<void(const TParametrosJob&)>;

// The copy off the server as the jobs of a pass use it: nullptr unless the configuration has the section
// `copiaExterna` with `ativo` set.
TConfiguracaoCopiaExternaPtr configuracaoCopiaExterna(const IVeltoConfiguracao& configuracao,
                                                      const TInterrupcaoPtr& interrupcao);

// The real job: TProcessBackup of these options and surroundings, then executarTarefa.
void executarProcessBackup(const TParametrosJob& p);

// At the service's start: what interrupted passes left for each configured database is repaired, as each
// job does again at its own start.
void recuperarProcessosInterrompidos(const IVeltoConfiguracaoPtr& aConfiguracao, const ILogPtr& aLog);

// Where gbak and gfix are for this pass: beside the executable first, then on the PATH.
struct TProgramasJob {
  std::string gbak;
  std::string gfix;
};
using TLocalizadorProgramas = std::function<TProgramasJob()>;
TProgramasJob localizarProgramasJob();

class TExecutarTarefa {
 public:
  // `aStatus` hears which database and step the pass is at. The jobs hand their reports to
  // `aFilaRelatorios`; at the end of the pass the log says how many of them still wait. `aAcompanhamento`,
  // when given, follows every job (steps, tool output, files) for the state file and the progress.
  TExecutarTarefa(IVeltoConfiguracaoPtr aConfiguracao, IVeltoBackupToolHorarioPtr aHorario, ILogPtr aLog,
                  TFabricaJob aFabrica, TLocalizadorProgramas aLocalizador,
                  std::function<void(const std::string&)> aStatus,
                  std::shared_ptr<TFilaRelatorios> aFilaRelatorios = {},
                  std::shared_ptr<TAcompanhamentoPassagem> aAcompanhamento = {});
  // Waits for the thread.
  ~TExecutarTarefa();
  TExecutarTarefa(const TExecutarTarefa&) = delete;
  TExecutarTarefa& operator=(const TExecutarTarefa&) = delete;

  // Raises `aEmExecucao` (when given), then starts the thread. `aoTerminar` runs on that thread once the
  // work has ended and the flag is clear. When the thread cannot start, the flag is lowered again and the
  // error passes on.
  void iniciar(std::function<void()> aoTerminar, std::atomic<bool>* aEmExecucao = nullptr);
  // Waits at most `tempo` for the work to end; true when it has.
  bool aguardar(std::chrono::milliseconds tempo);
  bool terminou();
  // Ends the tool that runs now (its step fails, the job writes its closing lines) and skips the
  // databases not yet begun; the thread then ends on its own.
  void interromper();

 private:
  void executar();
  void registrarErro(const std::string& mensagem) noexcept;

  IVeltoConfiguracaoPtr FConfiguracao;
  ILogPtr FLog;
  IVeltoBackupToolHorarioPtr Fhorario;
  TFabricaJob FFabrica;
  TLocalizadorProgramas FLocalizador;
  std::function<void(const std::string&)> FStatus;
  std::shared_ptr<TFilaRelatorios> FFilaRelatorios;
  std::shared_ptr<TAcompanhamentoPassagem> FAcompanhamento;
  std::function<void()> FAoTerminar;
  std::atomic<bool>* FEmExecucao = nullptr;
  std::mutex FMutex;
  std::condition_variable FFim;
  bool FTerminou = false;
  TInterrupcaoPtr FInterrupcao = std::make_shared<TInterrupcao>();
  std::thread FThread;
};

}  // namespace velto
