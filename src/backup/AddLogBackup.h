#pragma once
// The channel through which each step of a backup job reports its start and end to the central server.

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

// Posts each report as a multipart form to the status endpoint, optionally through an HTTP proxy.
class TAddLogBackup final : public IAddLogBackup {
 public:
  TAddLogBackup(std::string aCodEmpresa, std::string aCnpj, bool aProxyAtivo, std::string aProxyHostName,
                std::string aProxyUserName, std::string aProxyPassword, int aProxyPort, std::string aUrl);
  void add(const std::string& status, const std::string& mensagem) override;

 private:
  bool FProxyAtivo;
  std::string FCodEmpresa;
  std::string FCnpj;
  std::string FProxyHostName;
  std::string FProxyUserName;
  std::string FProxyPassword;
  int FProxyPort;
  std::string FUrl;
};

}  // namespace velto
