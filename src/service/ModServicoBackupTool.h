#pragma once
// The backup scheduler: matches the clock against the configured weekly times and starts one backup pass
// for a time that has come; between checks it tells the service when the next time's minute begins, so
// that the service sleeps until then. Lives on the service thread; its watcher and its task thread reach
// it only through events on the service's queue.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "config/VeltoConfiguracao.h"
#include "log/Log.h"
#include "service/AmbienteServico.h"
#include "service/ExecutarTarefa.h"
#include "service/FilaServico.h"
#include "service/NotifyConfigChange.h"
#include "service/TravaInstancia.h"

namespace velto {

// Beyond limiteParadaSegundos, what a system shutdown gives the service to end the running tool and
// write its last lines.
inline constexpr std::chrono::seconds kFolgaDesligamento{60};
// What a system shutdown must give the service under `configuracao` (nullptr: the defaults).
std::chrono::seconds prazoDesligamentoServico(const IVeltoConfiguracaoPtr& configuracao);

class TdmdModServicoBackupTool {
 public:
  // Loads the configuration (a file that does not load is logged and the scheduler waits for a good one,
  // as for a missing file) and starts the watcher; the timer stays off. Events of
  // the watcher and of the task thread go to `aFila`, which must outlive the scheduler.
  TdmdModServicoBackupTool(TFilaServico& aFila, ILogPtr aLog, TAmbienteServico aAmbiente);
  // Stops the watcher, then waits for a task thread still running.
  ~TdmdModServicoBackupTool();
  TdmdModServicoBackupTool(const TdmdModServicoBackupTool&) = delete;
  TdmdModServicoBackupTool& operator=(const TdmdModServicoBackupTool&) = delete;

  // Turns the timer on and logs "Iniciado", unless a pass runs.
  void iniciar();
  // Waits for a pass in progress (asking the service manager for time meanwhile), turns the timer off
  // and logs "Finalizado".
  void terminar();

  bool timerAtivo() const { return FTimerAtivo; }
  // True while a backup pass runs: raised just before the pass thread starts, lowered by that thread when
  // its work has ended. Read from any thread (the stop handler, the configuration watcher).
  bool executandoTarefa() const { return FExecutandoTarefa.load(); }
  // One timer event: the schedule check. An error in it is reported to the system and the timer goes on.
  void tmrHorarioTimer();
  void verificarHorarios();
  // When the next check must run (local time): the start of the next minute in which a configured time
  // comes. Empty while no check can start anything: no configuration, a pass running (its end is an
  // event), the timer off, or no time with a day.
  std::optional<TDataHora> proximaVerificacao();

  // A new configuration from the watcher (null: the file is gone). During a pass it waits for the pass's
  // end. It replaces the current one and keeps the last-run table: a time that ran today does not run
  // again today because the file was saved.
  void carregarConfiguracao(IVeltoConfiguracaoPtr aConfiguracao);
  // The task thread has ended.
  void ExecutarTarefaTerminate();

 private:
  void aplicarConfiguracao(IVeltoConfiguracaoPtr aConfiguracao);
  void informarEspera();
  // The pass lock, or empty (logged) when another process holds it. A lock file that cannot be used at all
  // is logged and the pass runs without it: a backup matters more than the guard against a manual pass.
  std::unique_ptr<TTravaPassagem> tomarTravaPassagem(bool& ocupada);
  void encerrarTarefa();

  TFilaServico& FFila;
  TAmbienteServico FAmbiente;
  std::filesystem::path FArquivoConfiguracao;
  bool FTimerAtivo = false;
  ILogPtr FLog;
  IVeltoConfiguracaoPtr FConfiguracao;
  // Last-run table. A reload builds new time objects, so an entry is known by what survives a reload: its
  // time of day and, among entries with the same time, its place in the list.
  using TChaveHorario = std::pair<THora, size_t>;
  std::map<TChaveHorario, TDataHora> FUltimasExecucoes;
  std::atomic<bool> FExecutandoTarefa{false};
  std::unique_ptr<TExecutarTarefa> FExecutarTarefa;
  // Held from the start of a pass until its end; RUN of another process takes the same lock.
  std::unique_ptr<TTravaPassagem> FTravaPassagem;
  bool FHaConfiguracaoPendente = false;
  IVeltoConfiguracaoPtr FConfiguracaoPendente;
  std::unique_ptr<TNotifyConfigChange> FNotifyConfigChange;
};

}  // namespace velto
