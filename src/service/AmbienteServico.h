#pragma once
// What the service takes from its surroundings. The defaults are the real ones; tests replace the
// clock, the backup job, the service manager and the intervals.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "log/Log.h"
#include "service/ExecutarTarefa.h"
#include "service/NotificadorServico.h"
#include "service/Relogio.h"

namespace velto {

// The service log on `arquivo`: daily files, each line also on standard error.
ILogPtr criarLogServico(const std::string& arquivo);

struct TAmbienteServico {
  IRelogioPtr relogio = std::make_shared<TRelogioLocal>();
  TFabricaJob fabricaJob = executarProcessBackup;
  TLocalizadorProgramas localizadorProgramas = localizarProgramasJob;
  std::function<void(const IVeltoConfiguracaoPtr&, const ILogPtr&)> recuperarInterrompidos =
      recuperarProcessosInterrompidos;
  INotificadorServicoPtr notificador = std::make_shared<TNotificadorSistema>();
  std::function<ILogPtr(const std::string& arquivo)> criarLog = criarLogServico;
  // The queue of status reports; empty: the service makes one in its log folder.
  std::shared_ptr<TFilaRelatorios> filaRelatorios;
  // Tables of a database, for the progress figure of a pass; empty: asked of the server.
  std::function<std::optional<size_t>(const std::string& especificacao)> contarTabelas;
  // Of the queue the service makes.
  TAmbienteFilaRelatorios ambienteFilaRelatorios;
  // The longest sleep between two schedule checks. The service sleeps until the minute of the next
  // configured time, a time the system keeps through clock changes and suspends (IRelogio::instante);
  // this bound only covers what the system does not report, such as a new time zone. A clock without
  // `instante` is read at every interval.
  std::chrono::milliseconds intervaloHorario{std::chrono::minutes{1}};
  // While the configuration's folder does not exist (the system cannot report on it): between two looks
  // for it.
  std::chrono::milliseconds intervaloObservacao{1000};
  // While the end of a pass is awaited at stop: how often the service manager is asked for more time,
  // and how much each time.
  std::chrono::milliseconds intervaloProrrogacao{10000};
  std::chrono::microseconds prorrogacao{std::chrono::seconds{30}};
  // Told of every configuration the scheduler applies, between passes, on the service thread: the service
  // follows a new log folder with it.
  std::function<void(const IVeltoConfiguracaoPtr&)> configuracaoAplicada;
};

}  // namespace velto
