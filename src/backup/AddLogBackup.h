#pragma once
// The channel through which each step of a backup job reports its start and end to the central server.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace velto {

class IAddLogBackup {
 public:
  virtual ~IAddLogBackup() = default;
  // Best effort: never throws, whatever happens to the report.
  virtual void add(const std::string& status, const std::string& mensagem) = 0;
};

using IAddLogBackupPtr = std::shared_ptr<IAddLogBackup>;

// Drops every report; chosen when no company code and no CNPJ is configured.
class TAddLogBackupNullObject final : public IAddLogBackup {
 public:
  void add(const std::string&, const std::string&) override {}
};

}  // namespace velto

namespace velto {

// Longest wait for the connection to the endpoint (or the proxy), and for a whole report, so that a dead or
// silent endpoint never stalls a backup pass for long.
inline constexpr std::chrono::milliseconds kTempoLimiteConexaoLogBackup{10'000};
inline constexpr std::chrono::milliseconds kTempoLimiteTotalLogBackup{30'000};

class TFilaRelatorios;

// One report as it was made: the values of its form parts, and when it was made (seconds since the epoch,
// for the age limit of reports that wait).
struct TRelatorio {
  std::string codigoLicenca;
  std::string cnpjCliente;
  std::string data;
  std::string hora;
  std::string status;
  std::string mensagem;
  std::int64_t criadoEm = 0;
  bool operator==(const TRelatorio&) const = default;
};

// Where reports go: the endpoint and the proxy. Held in memory only, since it carries the proxy password.
struct TDestinoRelatorios {
  std::string url;
  bool proxyAtivo = false;
  std::string proxyHostName;
  std::string proxyUserName;
  std::string proxyPassword;
  int proxyPort = 0;
};

// What a report reads from outside besides the network: the local wall clock and the time-outs.
struct TAmbienteAddLogBackup {
  // Local broken-down time; read once for the date and once more for the time of each report.
  std::function<std::tm()> agoraLocal;  // empty: the system clock in the local time zone
  std::chrono::milliseconds tempoLimiteConexao = kTempoLimiteConexaoLogBackup;
  std::chrono::milliseconds tempoLimiteTotal = kTempoLimiteTotalLogBackup;
  // The service's queue: `add` hands the report to it and returns at once. Empty: `add` posts it itself.
  std::shared_ptr<TFilaRelatorios> fila;
};

// How one try to post a report ended.
enum class TEntregaRelatorio {
  entregue,  // the endpoint took it (a 2xx answer)
  recusado,  // the endpoint answered 4xx: the same report would be refused again
  falhou,    // no answer worth keeping: no connection, a dropped one, a time-out, a 5xx
};

struct TResultadoEnvio {
  TEntregaRelatorio entrega = TEntregaRelatorio::falhou;
  long codigoHttp = 0;  // the endpoint's status code, when it answered
};

// Posts one report. Never throws. A raised `cancelar` ends an exchange under way, so that a stop does not
// wait for a silent endpoint.
TResultadoEnvio enviarRelatorio(const TRelatorio& relatorio, const TDestinoRelatorios& destino,
                                std::chrono::milliseconds tempoLimiteConexao,
                                std::chrono::milliseconds tempoLimiteTotal,
                                const std::atomic<bool>* cancelar = nullptr) noexcept;

// Posts each report as a multipart form to the status endpoint, optionally through an HTTP proxy.
class TAddLogBackup final : public IAddLogBackup {
 public:
  TAddLogBackup(std::string aCodEmpresa, std::string aCnpj, bool aProxyAtivo, std::string aProxyHostName,
                std::string aProxyUserName, std::string aProxyPassword, int aProxyPort, std::string aUrl,
                TAmbienteAddLogBackup aAmbiente = {});

  // Makes one report (date and time are read now) and sends it, or hands it to the queue when there is
  // one; returns normally whatever happens to it.
  void add(const std::string& status, const std::string& mensagem) override;

  // Process-wide set-up of the HTTP client library. The service calls it once from the main thread before
  // any other thread starts; later calls do nothing, and `add` calls it too for programs that did not.
  static void inicializarHttp();

 private:
  TRelatorio criarRelatorio(const std::string& status, const std::string& mensagem) const;
  TDestinoRelatorios destino() const;

  bool FProxyAtivo;
  std::string FCodEmpresa;
  std::string FCnpj;
  std::string FProxyHostName;
  std::string FProxyUserName;
  std::string FProxyPassword;
  int FProxyPort;
  std::string FUrl;
  TAmbienteAddLogBackup FAmbiente;
};

}  // namespace velto
