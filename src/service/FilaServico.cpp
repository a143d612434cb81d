#include "service/FilaServico.h"

namespace velto {

void TFilaServico::postar(TEventoServico evento) {
  {
    std::lock_guard lock(FMutex);
    FEventos.push_back(std::move(evento));
  }
  FSinal.notify_one();
}

std::optional<TEventoServico> TFilaServico::aguardar(std::chrono::steady_clock::time_point ate) {
  std::unique_lock lock(FMutex);
  if (!FSinal.wait_until(lock, ate, [this] { return !FEventos.empty(); })) return std::nullopt;
  TEventoServico evento = std::move(FEventos.front());
  FEventos.pop_front();
  return evento;
}

std::optional<TEventoServico> TFilaServico::retirar() {
  std::lock_guard lock(FMutex);
  if (FEventos.empty()) return std::nullopt;
  TEventoServico evento = std::move(FEventos.front());
  FEventos.pop_front();
  return evento;
}

}  // namespace velto
