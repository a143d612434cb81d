#pragma once
// One configuration, one process that runs its passes: two would back up the same databases into the
// same files and replace the same live databases at the same time.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/Arquivos.h"

namespace velto {

// Another process holds the lock; the message says which and where, for the person who started this one.
class ETravaOcupada : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The lock of a configuration: the file "VeltoBackupTool.lock" beside the configuration file. The
// service holds it for as long as it runs; any other command that runs a pass for the same
// configuration takes the same lock first.
class TTravaInstancia {
 public:
  static std::filesystem::path arquivoTrava(const std::filesystem::path& arquivoConfiguracao);

  // Takes the lock without waiting. Throws ETravaOcupada when another process holds it, and
  // std::runtime_error when the lock file cannot be used at all.
  explicit TTravaInstancia(const std::filesystem::path& arquivoConfiguracao);

 private:
  std::unique_ptr<platform::TFileLock> FTrava;
};

// The lock of a backup pass: the file "VeltoBackupPassagem.lock" beside the configuration file. The
// service takes it for each pass (and for the repair of interrupted passes at its start), RUN for its
// whole run, so a manual pass and a scheduled one never work on the same files at the same time.
class TTravaPassagem {
 public:
  static std::filesystem::path arquivoTrava(const std::filesystem::path& arquivoConfiguracao);

  // Takes the lock without waiting; empty when another process holds it (then `ocupadaPor` says which).
  // Throws std::runtime_error when the lock file cannot be used at all.
  static std::unique_ptr<TTravaPassagem> tentar(const std::filesystem::path& arquivoConfiguracao);
  // "processo 1234" for the holder named in the lock file, empty when it names none.
  static std::string ocupadaPor(const std::filesystem::path& arquivoConfiguracao);
  // Whether a process holds the pass lock now (looked at without taking it from anyone); empty when it
  // cannot be told. A pass whose process ended, however it ended, holds it no more.
  static std::optional<bool> emUso(const std::filesystem::path& arquivoConfiguracao);

  explicit TTravaPassagem(std::unique_ptr<platform::TFileLock> aTrava) : FTrava(std::move(aTrava)) {}

 private:
  std::unique_ptr<platform::TFileLock> FTrava;
};

}  // namespace velto
