#pragma once
// Runs one external tool (gbak, 7z) as a child process and judges it by its exit code.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto {

// A tool run: the program and each argument as separate strings, never one line for a shell, plus
// variables added to the child's environment (the gbak password travels there, away from `ps`).
struct TLinhaComando {
  std::string programa;
  std::vector<std::string> argumentos;
  std::vector<std::pair<std::string, std::string>> ambiente;

  // The run as one readable line, for the service log under a debugger. Environment values are left
  // out, so a password never shows.
  std::string texto() const;
};

// Set by another thread (a stop of the service that waited long enough): the tool that runs now is
// ended, and no other starts.
class TInterrupcao {
 public:
  void interromper() { FInterrompida.store(true); }
  bool interrompida() const { return FInterrompida.load(); }

 private:
  std::atomic<bool> FInterrompida{false};
};
using TInterrupcaoPtr = std::shared_ptr<TInterrupcao>;

// Bounds of one tool run.
struct TLimitesComando {
  std::chrono::seconds tempoMaximo{0};  // 0: none
  TInterrupcaoPtr interrupcao;          // empty: never interrupted
};

struct TResultadoComando {
  bool iniciado = false;       // the program started
  bool sucesso = false;        // it started and ended by itself with exit code 0
  int codigoSaida = -1;        // its exit code; -1 when it did not start or was killed by a signal
  bool tempoEsgotado = false;  // ended for running past its time limit
  bool interrompido = false;   // ended, or not started, because the run was interrupted
  std::string motivo;          // why it failed, in words (for a log line)
};

class TComando {
 public:
  // Receives the child's standard output and standard error, in the order written, block by block.
  using TSaida = std::function<void(std::string_view)>;

  // Success only.
  static bool executar(const TLinhaComando& aComando);

  // Success; the captured text goes into `log` on success and into `error` on failure, one entry per
  // line (line feeds removed, everything else kept). A tool that did not start leaves both untouched.
  static bool executar(const TLinhaComando& aComando, std::vector<std::string>* log, std::vector<std::string>* error);

  // Streams the output to `aSaida` while the tool runs, so memory does not grow with the output.
  // An exception from `aSaida` passes on once the child has ended.
  static TResultadoComando executar(const TLinhaComando& aComando, const TSaida& aSaida,
                                    const TLimitesComando& aLimites = {});

  // Streams the output into the file `arquivoLog` (replaced), with every occurrence of `ocultar` (any
  // letter case) written as `substituto`: each line is in the file as soon as the tool has written it.
  // Fails with an error when the file cannot be written. `aEco`, when
  // given, also hears the output as it comes, unmasked.
  static TResultadoComando executarParaArquivo(const TLinhaComando& aComando, const std::filesystem::path& arquivoLog,
                                               const std::string& ocultar, const std::string& substituto,
                                               const TLimitesComando& aLimites = {}, const TSaida& aEco = {});
};

}  // namespace velto
