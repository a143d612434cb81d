#pragma once
// The service's one outgoing queue of status reports: jobs hand reports over and go on at once; a thread of
// its own posts them in order, waits and tries again while the endpoint is down or silent, and keeps those
// that wait in a small file in the service's log folder, so that a restart does not lose them.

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

// What the queue takes from its surroundings; the defaults are the real ones, tests replace them.
struct TAmbienteFilaRelatorios {
  // Wall clock for the age of the reports that wait; empty: the system clock.
  std::function<std::chrono::system_clock::time_point()> relogio;
  // Posts one report; true when it was delivered. Must end soon once `cancelar` is raised. Empty:
  // enviarRelatorio with the time-outs below.
  std::function<bool(const TRelatorio&, const TDestinoRelatorios&, const std::atomic<bool>& cancelar)> enviar;
  std::chrono::milliseconds tempoLimiteConexao = kTempoLimiteConexaoLogBackup;
  std::chrono::milliseconds tempoLimiteTotal = kTempoLimiteTotalLogBackup;
  // After a failed delivery the queue waits this long before the next try, twice as long after each
  // further failure, up to the maximum.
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

  // Reads what an earlier run left in `pasta` (sent first) and starts the sender thread.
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
  // Drops what is too old or too many; the number dropped. Called with FMutex held.
  size_t aplicarLimites();
  void registrarDescarte(size_t quantos);
  std::vector<TRelatorio> copiarFila() const;
  void gravar(const std::vector<TRelatorio>& relatorios);
  std::chrono::system_clock::time_point agora() const;
  bool enviar(const TRelatorio& relatorio, const TDestinoRelatorios& destino);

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
  std::thread FThread;
};

}  // namespace velto
