#pragma once
// The requests and events that reach the service thread, and the queue it waits on.

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "config/VeltoConfiguracao.h"
#include "platform/Espera.h"

namespace velto {

// An administrator's stop request; answered with false when it is refused.
struct TEventoParada {
  std::shared_ptr<std::promise<bool>> resposta;
};

// The system is shutting down: the service ends without asking.
struct TEventoDesligamento {};

// The backup task thread has ended its work.
struct TEventoTarefaConcluida {};

// The watcher read a changed configuration file; null when the file is gone.
struct TEventoConfiguracao {
  IVeltoConfiguracaoPtr configuracao;
};

using TEventoServico = std::variant<TEventoParada, TEventoDesligamento, TEventoTarefaConcluida, TEventoConfiguracao>;

// Any thread posts; only the service thread takes.
class TFilaServico {
 public:
  void postar(TEventoServico evento);
  // The oldest event, waiting for one at most until `ate`; nothing when the time came first.
  std::optional<TEventoServico> aguardar(std::chrono::steady_clock::time_point ate);
  // The same, and waiting at most until the system clock reaches `relogio`, however it gets there (it
  // runs, it is set forward, the machine resumes); also nothing when the clock was set meanwhile.
  std::optional<TEventoServico> aguardar(std::chrono::steady_clock::time_point ate,
                                         std::optional<std::chrono::system_clock::time_point> relogio);
  // The oldest event, if any, without waiting.
  std::optional<TEventoServico> retirar();

 private:
  // Takes the oldest event off the queue; the caller holds FMutex and the queue is not empty.
  std::optional<TEventoServico> tirarPrimeiro();

  std::mutex FMutex;
  std::deque<TEventoServico> FEventos;
  // Only the service thread sleeps on it; a posting thread wakes it.
  platform::TDespertador FDespertador;
};

}  // namespace velto
