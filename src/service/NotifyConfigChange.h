#pragma once
// The configuration watcher: sleeps until the system reports a change in the file's folder and hands every
// changed configuration on.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "config/VeltoConfiguracao.h"
#include "log/Log.h"
#include "platform/Arquivos.h"
#include "platform/Espera.h"

namespace velto {

class TNotifyConfigChange {
 public:
  using TCarimbo = platform::TFileVersion;
  // Nothing when the file does not exist.
  static std::optional<TCarimbo> lerCarimbo(const std::filesystem::path& arquivo);

  // Starts the thread. `carimbo` is the file as it was when the current configuration was read. While
  // no pass runs (`passagemEmCurso` says false), a file that differs from the last one seen is read and
  // handed to `aoMudar` (null when the file vanished before it could be read); a file that does not load
  // is logged with `error` and the next change is read again. A deleted file changes nothing. The file is
  // looked at when the system reports a change in its folder (written, replaced by a rename, created,
  // deleted); while the folder itself does not exist, it is looked for every `intervaloSemPasta`.
  TNotifyConfigChange(std::filesystem::path arquivo, std::optional<TCarimbo> carimbo,
                      std::chrono::milliseconds intervaloSemPasta, ILogPtr aLog,
                      std::function<void(IVeltoConfiguracaoPtr)> aoMudar, std::function<bool()> passagemEmCurso);
  // Stops the thread and waits for it.
  ~TNotifyConfigChange();
  TNotifyConfigChange(const TNotifyConfigChange&) = delete;
  TNotifyConfigChange& operator=(const TNotifyConfigChange&) = delete;

  // Looks at the file again now: a change that came during a pass was left for its end.
  void verificarDeNovo();

 private:
  void executar();
  // True when the file changed again while it was read: it is looked at once more, at once.
  bool verificar();

  std::filesystem::path FArquivo;
  std::optional<TCarimbo> FCarimbo;
  std::chrono::milliseconds FIntervaloSemPasta;
  ILogPtr FLog;
  std::function<void(IVeltoConfiguracaoPtr)> FAoMudar;
  std::function<bool()> FPassagemEmCurso;
  platform::TObservadorPasta FObservador;
  std::atomic<bool> FParar{false};
  std::thread FThread;
};

}  // namespace velto
