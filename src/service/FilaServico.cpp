#include "service/FilaServico.h"
#include "platform/Espera.h"

namespace velto {

std::optional<TEventoServico> TFilaServico::tirarPrimeiro() {
  // Built in place: GCC 12 warns, wrongly, that a moved std::variant holding a shared_ptr may be
  // uninitialised when it is copied into a local first.
  std::optional<TEventoServico> evento(std::in_place, std::move(FEventos.front()));
  FEventos.pop_front();
  return evento;
}

void TFilaServico::postar(TEventoServico evento) {
  {
    std::lock_guard lock(FMutex);
    FEventos.push_back(std::move(evento));
  }
  FDespertador.acordar();
}

std::optional<TEventoServico> TFilaServico::aguardar(std::chrono::steady_clock::time_point ate) {
  return aguardar(ate, std::nullopt);
}

std::optional<TEventoServico> TFilaServico::aguardar(std::chrono::steady_clock::time_point ate,
                                                     std::optional<std::chrono::system_clock::time_point> relogio) {
  using namespace std::chrono;
  for (;;) {
    if (auto evento = retirar()) return evento;
    const auto agora = steady_clock::now();
    if (agora >= ate) return std::nullopt;
    // A wake-up left over from an event already taken only costs one more look at the queue.
    if (FDespertador.dormir(relogio, ceil<milliseconds>(ate - agora)) == platform::TDespertador::TMotivo::Relogio)
      return retirar();
  }
}

std::optional<TEventoServico> TFilaServico::retirar() {
  std::lock_guard lock(FMutex);
  if (FEventos.empty()) return std::nullopt;
  return tirarPrimeiro();
}

}  // namespace velto
