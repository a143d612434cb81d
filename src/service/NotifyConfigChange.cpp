#include "service/NotifyConfigChange.h"

#include <exception>

#include "config/VeltoConfiguracaoDao.h"
#include "platform/Arquivos.h"

namespace velto {

namespace {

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
    verificar();
    FObservador.aguardar(FIntervaloSemPasta);
  }
}

void TNotifyConfigChange::verificar() {
  // A pass in progress keeps the file as it is; the scheduler asks for a look again after the pass.
  if (FPassagemEmCurso()) return;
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
