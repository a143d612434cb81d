#pragma once
// The channel through which each step of a backup job reports its start and end to the central server.

#include <chrono>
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

// What a report reads from outside besides the network: the local wall clock and the time-outs.
struct TAmbienteAddLogBackup {
  // Local broken-down time; read once for the date and once more for the time of each report.
  std::function<std::tm()> agoraLocal;  // empty: the system clock in the local time zone
  std::chrono::milliseconds tempoLimiteConexao = kTempoLimiteConexaoLogBackup;
  std::chrono::milliseconds tempoLimiteTotal = kTempoLimiteTotalLogBackup;
};

// Posts each report as a multipart form to the status endpoint, optionally through an HTTP proxy.
class TAddLogBackup final : public IAddLogBackup {
 public:
  TAddLogBackup(std::string aCodEmpresa, std::string aCnpj, bool aProxyAtivo, std::string aProxyHostName,
                std::string aProxyUserName, std::string aProxyPassword, int aProxyPort, std::string aUrl,
                TAmbienteAddLogBackup aAmbiente = {});

  // Sends one report; returns normally whatever happens to it (no logging, no retry).
  void add(const std::string& status, const std::string& mensagem) override;

  // Process-wide set-up of the HTTP client library. The service calls it once from the main thread before
  // any other thread starts; later calls do nothing, and `add` calls it too for programs that did not.
  static void inicializarHttp();

 private:
  void enviar(const std::string& status, const std::string& mensagem);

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
