#pragma once
// The service srvVeltoBackupTool: its creation, start and run, and the requests of the service manager.
// The thread that calls `executar` is the service thread; stop and shutdown requests come from any
// thread and are handled there, between the scheduler's events.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

#include "config/VeltoConfiguracao.h"
#include "log/Log.h"
#include "platform/Servico.h"
#include "service/AmbienteServico.h"
#include "service/FilaServico.h"

namespace velto {

class TdmdModServicoBackupTool;
class TLogRedirecionavel;

inline constexpr const char* kNomeServico = "srvVeltoBackupTool";
inline constexpr const char* kNomeExibicaoServico = "Velto Backup Tool";
// Shown by the Windows service manager beside the name.
inline constexpr const char* kDescricaoServico =
    "Backups agendados dos bancos de dados Firebird, com restauração de teste e relatórios de status";
// The service log's name in its folder; each day's file adds the date to it.
inline constexpr const char* kNomeLogServico = "VeltoBackupTool.log";
// A service that ended with a failure starts again this long afterwards (the unit's RestartSec).
inline constexpr std::chrono::seconds kEsperaReinicioServico{30};

class TsrvVeltoBackupTool {
 public:
  // ServiceCreate: loads the configuration to find the log folder and opens the log. Without a
  // configuration file, or with one that does not load, the log goes to "LOG/" beside it.
  explicit TsrvVeltoBackupTool(TAmbienteServico aAmbiente = {});
  TsrvVeltoBackupTool(const TsrvVeltoBackupTool&) = delete;
  TsrvVeltoBackupTool& operator=(const TsrvVeltoBackupTool&) = delete;

  // Runs the service on the calling thread until it is stopped or shut down: ServiceStart, ready,
  // ServiceExecute. False when an error ended it.
  bool executar();

  // An administrator's stop: refused (false) while a backup pass runs, accepted otherwise. Waits for the
  // service thread's answer; true at once when the service does not run.
  bool solicitarParada();
  // The system shuts down: the service ends without asking, after a pass in progress.
  void solicitarDesligamento();
  // True while the scheduler runs a backup pass; from any thread.
  bool executandoTarefa();

  const ILogPtr& log() const { return FLog; }
  // The log's file as it stands; only the service thread moves it.
  const std::string& arquivoLog() const { return FArquivoLog; }

  void ServiceStart(bool& Started);
  void ServiceExecute();
  void ServiceStop(bool& Stopped);

 private:
  enum class TEstado { Criado, EmExecucao, Finalizado };
  void ServiceCreate();
  // A configuration that names another log folder: the log goes on there, and the state of the passes
  // that STATUS reads comes along.
  void seguirPastaLog(const IVeltoConfiguracaoPtr& configuracao);
  void definirAgendador(TdmdModServicoBackupTool* agendador);

  TAmbienteServico FAmbiente;
  ILogPtr FLog;
  // FLog itself, which seguirPastaLog moves to another file.
  std::shared_ptr<TLogRedirecionavel> FLogRedirecionavel;
  IVeltoConfiguracaoPtr FConfiguracao;
  std::string FArquivoLog;
  bool FConfiguracaoInvalida = false;
  TFilaServico FFila;
  bool FTerminated = false;
  bool FFalhou = false;
  std::mutex FEstadoMutex;
  TEstado FEstado = TEstado::Criado;
  // The scheduler while ServiceExecute runs it, under FEstadoMutex.
  TdmdModServicoBackupTool* FAgendador = nullptr;
};

// The service as the host of the service manager drives it.
class THospedagemServico final : public platform::IHostedService {
 public:
  explicit THospedagemServico(TsrvVeltoBackupTool& servico) : FServico(servico) {}
  bool run() override { return FServico.executar(); }
  bool requestStop() override { return FServico.solicitarParada(); }
  void requestShutdown() override { FServico.solicitarDesligamento(); }

 private:
  TsrvVeltoBackupTool& FServico;
};

}  // namespace velto
