/*
 * Declares the proxy settings as an interface shared through IVeltoProxyConfigPtr, with one final
 * implementation; TVeltoProxyConfigXML moves them to and from the `proxyConfig` element.
 */
#pragma once
// The HTTP proxy through which status reports are posted.

#include <cstdint>
#include <memory>
#include <string>

namespace velto {

class IVeltoProxyConfig;
using IVeltoProxyConfigPtr = std::shared_ptr<IVeltoProxyConfig>;

class IVeltoProxyConfig {
 public:
  virtual ~IVeltoProxyConfig() = default;

  virtual bool getativo() const = 0;
  virtual std::string gethostname() const = 0;
  // The password in plain text; the file holds it encoded through codificarSenha.
  virtual std::string getpassword() const = 0;
  // No range is enforced; a new object holds 0.
  virtual std::int32_t getport() const = 0;
  virtual std::string getusername() const = 0;
  virtual void setativo(bool Value) = 0;
  virtual void sethostname(const std::string& Value) = 0;
  virtual void setpassword(const std::string& Value) = 0;
  virtual void setport(std::int32_t Value) = 0;
  virtual void setusername(const std::string& Value) = 0;
};

class TVeltoProxyConfig final : public IVeltoProxyConfig {
 public:
  TVeltoProxyConfig() = default;

  bool getativo() const override;
  std::string gethostname() const override;
  std::string getpassword() const override;
  std::int32_t getport() const override;
  std::string getusername() const override;
  void setativo(bool Value) override;
  void sethostname(const std::string& Value) override;
  void setpassword(const std::string& Value) override;
  void setport(std::int32_t Value) override;
  void setusername(const std::string& Value) override;

 private:
  // A new object is inactive, with port 0 and empty host and credentials.
  bool Fativo = false;
  std::string Fhostname;
  std::int32_t Fport = 0;
  std::string Fusername;
  std::string Fpassword;
};

}  // namespace velto
