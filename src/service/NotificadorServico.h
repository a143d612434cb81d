#pragma once
// What the service tells the system's service manager about itself.

#include <chrono>
#include <memory>
#include <string>

namespace velto {

class INotificadorServico {
 public:
  virtual ~INotificadorServico() = default;
  // The service is up and waiting for its times.
  virtual void pronto() = 0;
  // One line on what the service is doing now.
  virtual void status(const std::string& texto) = 0;
  // The service is ending.
  virtual void parando() = 0;
  // The service is still ending (waiting for a pass): do not kill it within `prazo`.
  virtual void estenderPrazo(std::chrono::microseconds prazo) = 0;
  // A system shutdown must give the service up to `prazo` to end (the configuration's wait for a pass).
  virtual void prazoDesligamento(std::chrono::seconds) {}
};

using INotificadorServicoPtr = std::shared_ptr<INotificadorServico>;

// Talks to the OS's service manager (systemd); silent where none started the process.
class TNotificadorSistema final : public INotificadorServico {
 public:
  void pronto() override;
  void status(const std::string& texto) override;
  void parando() override;
  void estenderPrazo(std::chrono::microseconds prazo) override;
  void prazoDesligamento(std::chrono::seconds prazo) override;
};

}  // namespace velto
