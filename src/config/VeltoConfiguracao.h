#pragma once
// The root of the configuration model: databases, backup settings, proxy, and the sections kept for
// other programs that share the file.

#include <memory>
#include <string>
#include <vector>

#include "config/VeltoBackupToolConf.h"
#include "config/VeltoBanco.h"
#include "config/VeltoLogTransferConfig.h"
#include "config/VeltoProxyConfig.h"
#include "config/VeltoUpdateToolConf.h"

namespace velto {

class IVeltoConfiguracao;
using IVeltoConfiguracaoPtr = std::shared_ptr<IVeltoConfiguracao>;
using TListaBancos = std::vector<IVeltoBancoPtr>;

class IVeltoConfiguracao {
 public:
  virtual ~IVeltoConfiguracao() = default;

  // The object's own list, in file order.
  virtual TListaBancos& getBancos() = 0;
  virtual const TListaBancos& getBancos() const = 0;
  // Replaces the content of the own list by the entries of Value (shared, not copied).
  virtual void setBancos(const TListaBancos& Value) = 0;
  virtual IVeltoLogTransferConfigPtr getVeltoLogTransferConfig() const = 0;
  virtual void setVeltoLogTransferConfig(const IVeltoLogTransferConfigPtr& Value) = 0;
  virtual std::string getCaminhoAplicativos() const = 0;
  virtual void setCaminhoAplicativos(const std::string& Value) = 0;
  virtual std::string getCaminhoServidor() const = 0;
  virtual void setCaminhoServidor(const std::string& Value) = 0;
  virtual IVeltoProxyConfigPtr getVeltoProxyConfig() const = 0;
  virtual void setVeltoProxyConfig(const IVeltoProxyConfigPtr& Value) = 0;
  virtual std::string getCnpjEmpresa() const = 0;
  virtual void setCnpjEmpresa(const std::string& Value) = 0;
  virtual IVeltoBackupToolConfPtr getVeltoBackupToolConf() const = 0;
  virtual void setVeltoBackupToolConf(const IVeltoBackupToolConfPtr& Value) = 0;
  virtual IVeltoUpdateToolConfPtr getVeltoUpdateToolConf() const = 0;
  virtual void setVeltoUpdateToolConf(const IVeltoUpdateToolConfPtr& Value) = 0;
  // The first entry flagged as default, or nullptr. Caches its answer, so not for concurrent use.
  virtual IVeltoBancoPtr getBancoPadrao() = 0;
  // Folder of the service log.
  virtual std::string getCaminhoLog() const = 0;
  virtual void setCaminhoLog(const std::string& Value) = 0;
  // By description, ascending; only the letters a to z are folded to upper case.
  virtual void ordenarBancos() = 0;

  // Address the status reports are posted to.
  virtual std::string getUrlLogBackup() const = 0;
  virtual void setUrlLogBackup(const std::string& Value) = 0;
};

class TVeltoConfiguracao final : public IVeltoConfiguracao {
 public:
  TVeltoConfiguracao();

  TListaBancos& getBancos() override;
  const TListaBancos& getBancos() const override;
  void setBancos(const TListaBancos& Value) override;
  IVeltoLogTransferConfigPtr getVeltoLogTransferConfig() const override;
  void setVeltoLogTransferConfig(const IVeltoLogTransferConfigPtr& Value) override;
  std::string getCaminhoAplicativos() const override;
  void setCaminhoAplicativos(const std::string& Value) override;
  std::string getCaminhoServidor() const override;
  void setCaminhoServidor(const std::string& Value) override;
  IVeltoProxyConfigPtr getVeltoProxyConfig() const override;
  void setVeltoProxyConfig(const IVeltoProxyConfigPtr& Value) override;
  std::string getCnpjEmpresa() const override;
  void setCnpjEmpresa(const std::string& Value) override;
  IVeltoBackupToolConfPtr getVeltoBackupToolConf() const override;
  void setVeltoBackupToolConf(const IVeltoBackupToolConfPtr& Value) override;
  IVeltoUpdateToolConfPtr getVeltoUpdateToolConf() const override;
  void setVeltoUpdateToolConf(const IVeltoUpdateToolConfPtr& Value) override;
  IVeltoBancoPtr getBancoPadrao() override;
  std::string getCaminhoLog() const override;
  void setCaminhoLog(const std::string& Value) override;
  void ordenarBancos() override;
  std::string getUrlLogBackup() const override;
  void setUrlLogBackup(const std::string& Value) override;

 private:
  std::string FcaminhoAplicativos;
  std::string FcaminhoServidor;
  std::string FcaminhoLog;
  std::string FCnpjEmpresa;
  TListaBancos Fbancos;
  IVeltoLogTransferConfigPtr FveltoLogTransferConfig;
  IVeltoProxyConfigPtr FveltoProxyConfig;
  IVeltoBackupToolConfPtr FveltoBackupToolConf;
  IVeltoUpdateToolConfPtr FveltoUpdateToolConf;
  IVeltoBancoPtr FBancoPadrao;
  std::string FurlLogBackup;
};

}  // namespace velto
