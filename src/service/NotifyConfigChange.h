#pragma once
// The configuration watcher: looks at the file once a second and hands every changed configuration on.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "config/VeltoConfiguracao.h"
#include "log/Log.h"
#include "platform/Platform.h"

namespace velto {

class TNotifyConfigChange {
 public:
  using TCarimbo = platform::TFileVersion;
  // Nothing when the file does not exist.
  static std::optional<TCarimbo> lerCarimbo(const std::filesystem::path& arquivo);

  // Starts the thread. `carimbo` is the file as it was when the current configuration was read. While
  // no pass runs, a file that differs from the last one seen is read and handed to `aoMudar` (null when
  // the file vanished before it could be read); a file that does not load is logged with `error` and
  // the next change is read again. A deleted file changes nothing.
  TNotifyConfigChange(std::filesystem::path arquivo, std::optional<TCarimbo> carimbo,
                      std::chrono::milliseconds intervalo, ILogPtr aLog,
                      std::function<void(IVeltoConfiguracaoPtr)> aoMudar);
  // Stops the thread and waits for it.
  ~TNotifyConfigChange();
  TNotifyConfigChange(const TNotifyConfigChange&) = delete;
  TNotifyConfigChange& operator=(const TNotifyConfigChange&) = delete;

 private:
  void executar();
  void verificar();

  std::filesystem::path FArquivo;
  std::optional<TCarimbo> FCarimbo;
  std::chrono::milliseconds FIntervalo;
  ILogPtr FLog;
  std::function<void(IVeltoConfiguracaoPtr)> FAoMudar;
  std::mutex FMutex;
  std::condition_variable FSinal;
  bool FParar = false;
  std::thread FThread;
};

}  // namespace velto
