#include "service/NotifyConfigChange.h"

#include <exception>
#include <thread>

#include "config/VeltoConfiguracaoDao.h"
#include "platform/Arquivos.h"

namespace velto {

namespace {

// How long a file that failed to load must stay as it is before the failure is reported: an editor saving
// in place empties the file and then writes it, and a look in between reads a broken file that is fine a
// moment later.
constexpr std::chrono::milliseconds kEsperaGravacao{150};

std::filesystem::path pastaDe(const std::filesystem::path& arquivo) {
  return arquivo.has_parent_path() ? arquivo.parent_path() : std::filesystem::path(".");
}

}  // namespace

std::optional<TNotifyConfigChange::TCarimbo> TNotifyConfigChange::lerCarimbo(const std::filesystem::path& arquivo) {
  return platform::fileVersion(arquivo);
}

TNotifyConfigChange::TNotifyConfigChange(std::filesystem::path arquivo, std::optional<TCarimbo> carimbo,
                                         std::chrono::milliseconds intervaloSemPasta, ILogPtr aLog,
                                         std::function<void(IVeltoConfiguracaoPtr)> aoMudar,
                                         std::function<bool()> passagemEmCurso)
    : FArquivo(std::move(arquivo)),
      FCarimbo(carimbo),
      FIntervaloSemPasta(intervaloSemPasta),
      FLog(std::move(aLog)),
      FAoMudar(std::move(aoMudar)),
      FPassagemEmCurso(std::move(passagemEmCurso)),
      FObservador(pastaDe(FArquivo), FArquivo.filename()) {
  FThread = std::thread([this] { executar(); });
}

TNotifyConfigChange::~TNotifyConfigChange() {
  FParar = true;
  FObservador.acordar();
  FThread.join();
}

void TNotifyConfigChange::verificarDeNovo() { FObservador.acordar(); }

void TNotifyConfigChange::executar() {
  // The folder is watched from the constructor on; a change between the caller's reading and then is
  // found by this first look.
  while (!FParar) {
    if (verificar()) continue;
    FObservador.aguardar(FIntervaloSemPasta);
  }
}

bool TNotifyConfigChange::verificar() {
  // A pass in progress keeps the file as it is; the scheduler asks for a look again after the pass.
  if (FPassagemEmCurso()) return false;
  const std::optional<TCarimbo> atual = lerCarimbo(FArquivo);
  if (!atual || atual == FCarimbo) return false;
  FCarimbo = atual;
  try {
    FAoMudar(TVeltoConfiguracaoDao::buscar(FArquivo));
  } catch (const std::exception& e) {
    // Caught in the middle of a save: the file is read again as soon as it is written.
    std::this_thread::sleep_for(kEsperaGravacao);
    if (lerCarimbo(FArquivo) != FCarimbo) return true;
    // The service keeps the configuration it has; the next change of the file is read again.
    FLog->error(std::string("Erro ao carregar a configuração: ") + e.what());
  }
  return false;
}

}  // namespace velto
