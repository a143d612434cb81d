#include "service/FilaServico.h"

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
  FSinal.notify_one();
}

std::optional<TEventoServico> TFilaServico::aguardar(std::chrono::steady_clock::time_point ate) {
  std::unique_lock lock(FMutex);
  if (!FSinal.wait_until(lock, ate, [this] { return !FEventos.empty(); })) return std::nullopt;
  return tirarPrimeiro();
}

std::optional<TEventoServico> TFilaServico::retirar() {
  std::lock_guard lock(FMutex);
  if (FEventos.empty()) return std::nullopt;
  return tirarPrimeiro();
}

}  // namespace velto
