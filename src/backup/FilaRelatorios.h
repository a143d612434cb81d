#pragma once
// The service's one outgoing queue of status reports: jobs hand reports over and go on at once; a thread of
// its own posts them strictly in the order they were made, one at a time: a report goes only once every
// earlier one was taken or refused for good (4xx). One that found the endpoint down, failing or silent is
// tried again with growing waits, and the reports behind it wait, in order, until it passes. What waits is
// kept in a small file in the service's log folder, so that a restart does not lose it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup/AddLogBackup.h"
#include "log/Log.h"

namespace velto {

// The longest a try of the queue waits for the endpoint's answer. Longer than a report made by a job itself
// (RUN), since nothing waits for the queue: an endpoint that takes its time still gets each report once.
inline constexpr std::chrono::milliseconds kTempoLimiteTotalFilaRelatorios{120'000};

// What the queue takes from its surroundings; the defaults are the real ones, tests replace them.
struct TAmbienteFilaRelatorios {
  // Wall clock for the age of the reports that wait; empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> relogio;
  // Posts one report. Must end soon once `cancelar` is raised. Empty: enviarRelatorio with the time-outs
  // below.
  std::function<TResultadoEnvio(const TRelatorio&, const TDestinoRelatorios&, const std::atomic<bool>& cancelar)>
      enviar;
  std::chrono::milliseconds tempoLimiteConexao = kTempoLimiteConexaoLogBackup;
  std::chrono::milliseconds tempoLimiteTotal = kTempoLimiteTotalFilaRelatorios;
  // After a failed try the queue waits this long before it tries the same report again, twice as long
  // after each further failure, up to the maximum; an answer of the endpoint starts again from the shortest.
  std::chrono::milliseconds esperaInicial{std::chrono::seconds{5}};
  std::chrono::milliseconds esperaMaxima{std::chrono::minutes{5}};
  // Bounds of what waits: beyond them the oldest reports are dropped (and the drop logged).
  size_t limiteQuantidade = 1000;
  std::chrono::seconds idadeMaxima = std::chrono::hours{24 * 7};
  // How long a stop lets the queue go on sending before the rest is kept in the file.
  std::chrono::milliseconds prazoEncerramento{std::chrono::seconds{5}};
};

class TFilaRelatorios {
 public:
  static constexpr const char* kNomeArquivo = "RelatoriosPendentes.dat";
  // The longest line of the file: longer than any report the service makes. A longer one is skipped on
  // reading, and a report that would need one is sent but not kept in the file.
  static constexpr size_t kTamanhoMaximoLinha = 64 * 1024;

  // Removes the temporary files of a write of the file that was cut off, reads what an earlier run left
  // in `pasta` (sent first; only from a regular file, streamed, at most limiteQuantidade reports kept)
  // and starts the sender thread.
  TFilaRelatorios(std::filesystem::path pasta, ILogPtr aLog, TAmbienteFilaRelatorios aAmbiente = {});
  // encerrar.
  ~TFilaRelatorios();
  TFilaRelatorios(const TFilaRelatorios&) = delete;
  TFilaRelatorios& operator=(const TFilaRelatorios&) = delete;

  // Queues the report and returns at once; `destino` becomes where every waiting report goes.
  void adicionar(TRelatorio relatorio, TDestinoRelatorios destino);
  // Where reports read back from the file go before any new report names a destination.
  void definirDestino(TDestinoRelatorios destino);
  // Reports not yet delivered.
  size_t pendentes() const;
  // Waits at most `prazo` while reports are being delivered (the queue is not empty and no delivery has
  // failed since), then says how many are not delivered: a report still on its way to a healthy endpoint
  // is not one that waits.
  size_t aguardarEntrega(std::chrono::milliseconds prazo);
  // Lets the queue send for at most prazoEncerramento, ends an exchange still under way, ends the thread
  // and keeps what was not delivered in the file. Later reports go straight to the file.
  void encerrar();

  std::filesystem::path arquivo() const { return FArquivo; }

 private:
  struct TItem {
    std::uint64_t numero;
    TRelatorio relatorio;
  };

  void executar();
  void carregar();
  void lerArquivo(size_t& descartados);
  // The report to send now: always the oldest. Called with FMutex held; null when there is none, no
  // destination yet, or the queue waits after a failure.
  const TItem* escolher(std::chrono::steady_clock::time_point agora) const;
  // When the report that failed is tried again; empty while none waits for that. Called with FMutex held.
  std::optional<std::chrono::steady_clock::time_point> proximoEnvio() const;
  // The endpoint answered: the waits start again from the shortest. Called with FMutex held.
  void endpointRespondeu();
  // Drops what is too old or too many; the number dropped. Called with FMutex held.
  size_t aplicarLimites();
  void registrarDescarte(size_t quantos);
  std::vector<TRelatorio> copiarFila() const;
  void gravar(const std::vector<TRelatorio>& relatorios);
  std::chrono::system_clock::time_point agora() const;
  TResultadoEnvio enviar(const TRelatorio& relatorio, const TDestinoRelatorios& destino);

  std::filesystem::path FArquivo;
  ILogPtr FLog;
  TAmbienteFilaRelatorios FAmbiente;

  mutable std::mutex FMutex;
  std::condition_variable FSinal;
  std::deque<TItem> FFila;
  std::uint64_t FProximoNumero = 0;
  std::optional<TDestinoRelatorios> FDestino;
  bool FEmFalha = false;
  std::chrono::steady_clock::time_point FProximaTentativa;
  std::chrono::milliseconds FEspera;
  // The file holds reports and must follow the queue's changes; a changed queue not yet written.
  bool FArquivoExiste = false;
  bool FArquivoDesatualizado = false;
  bool FEncerrando = false;
  bool FEncerrada = false;
  bool FThreadTerminou = false;
  std::chrono::steady_clock::time_point FPrazo;
  std::atomic<bool> FCancelar{false};
  std::mutex FMutexArquivo;
  // A failed write of the file is logged once, until a write succeeds again. Under FMutexArquivo.
  bool FErroGravacaoRegistrado = false;
  std::thread FThread;
};

}  // namespace velto
