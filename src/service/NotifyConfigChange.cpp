#include "service/NotifyConfigChange.h"

#include <exception>

#include "config/VeltoConfiguracaoDao.h"
#include "service/ExecutandoTarefa.h"

namespace velto {

std::optional<TNotifyConfigChange::TCarimbo> TNotifyConfigChange::lerCarimbo(const std::filesystem::path& arquivo) {
  return platform::fileVersion(arquivo);
}

TNotifyConfigChange::TNotifyConfigChange(std::filesystem::path arquivo, std::optional<TCarimbo> carimbo,
                                         std::chrono::milliseconds intervalo, ILogPtr aLog,
                                         std::function<void(IVeltoConfiguracaoPtr)> aoMudar)
    : FArquivo(std::move(arquivo)),
      FCarimbo(carimbo),
      FIntervalo(intervalo),
      FLog(std::move(aLog)),
      FAoMudar(std::move(aoMudar)) {
  FThread = std::thread([this] { executar(); });
}

TNotifyConfigChange::~TNotifyConfigChange() {
  {
    std::lock_guard lock(FMutex);
    FParar = true;
  }
  FSinal.notify_all();
  FThread.join();
}

void TNotifyConfigChange::executar() {
  std::unique_lock lock(FMutex);
  while (!FParar) {
    lock.unlock();
    verificar();
    lock.lock();
    FSinal.wait_for(lock, FIntervalo, [this] { return FParar; });
  }
}

void TNotifyConfigChange::verificar() {
  // A pass in progress keeps the file as it is; a change is seen at the first look after the pass.
  if (executandoTarefa.load()) return;
  const std::optional<TCarimbo> atual = lerCarimbo(FArquivo);
  if (!atual || atual == FCarimbo) return;
  FCarimbo = atual;
  try {
    FAoMudar(TVeltoConfiguracaoDao::buscar(FArquivo));
  } catch (const std::exception& e) {
    // The service keeps the configuration it has; the next change of the file is read again.
    FLog->error(std::string("Erro ao carregar a configuração: ") + e.what());
  }
}

}  // namespace velto
