/*
 * Holds the whole configuration. The constructor creates the sub-configurations, so their getters
 * return non-null until a setter replaces them. The database list is held by value, but its
 * entries are shared pointers. getBancoPadrao keeps a cached entry and checks it again on every
 * call, so list and flag edits made after a lookup are still honoured. ordenarBancos reorders the
 * list in place.
 */
#include "config/VeltoConfiguracao.h"

#include <algorithm>

#include "config/ConfigDefaults.h"
#include "config/TextoUtil.h"

namespace velto {

// The report address starts from urlLogBackupPadrao(), while the path and CNPJ strings start
// empty.
TVeltoConfiguracao::TVeltoConfiguracao()
    : FveltoLogTransferConfig(std::make_shared<TVeltoLogTransferConfig>()),
      FveltoProxyConfig(std::make_shared<TVeltoProxyConfig>()),
      FveltoBackupToolConf(std::make_shared<TVeltoBackupToolConf>()),
      FveltoUpdateToolConf(std::make_shared<TVeltoUpdateToolConf>()),
      FurlLogBackup(urlLogBackupPadrao()) {}

TListaBancos& TVeltoConfiguracao::getBancos() { return Fbancos; }
const TListaBancos& TVeltoConfiguracao::getBancos() const { return Fbancos; }

void TVeltoConfiguracao::setBancos(const TListaBancos& Value) {
  if (&Value == &Fbancos) return;  // own list: emptying it first would lose the entries
  // Only the pointers are copied, so the entries are then shared with the caller's list. The
  // cached default is not reset here; getBancoPadrao checks it again on its next call.
  Fbancos.assign(Value.begin(), Value.end());
}

IVeltoLogTransferConfigPtr TVeltoConfiguracao::getVeltoLogTransferConfig() const { return FveltoLogTransferConfig; }
void TVeltoConfiguracao::setVeltoLogTransferConfig(const IVeltoLogTransferConfigPtr& Value) {
  FveltoLogTransferConfig = Value;
}
std::string TVeltoConfiguracao::getCaminhoAplicativos() const { return FcaminhoAplicativos; }
void TVeltoConfiguracao::setCaminhoAplicativos(const std::string& Value) { FcaminhoAplicativos = Value; }
std::string TVeltoConfiguracao::getCaminhoServidor() const { return FcaminhoServidor; }
void TVeltoConfiguracao::setCaminhoServidor(const std::string& Value) { FcaminhoServidor = Value; }
IVeltoProxyConfigPtr TVeltoConfiguracao::getVeltoProxyConfig() const { return FveltoProxyConfig; }
void TVeltoConfiguracao::setVeltoProxyConfig(const IVeltoProxyConfigPtr& Value) { FveltoProxyConfig = Value; }
std::string TVeltoConfiguracao::getCnpjEmpresa() const { return FCnpjEmpresa; }
void TVeltoConfiguracao::setCnpjEmpresa(const std::string& Value) { FCnpjEmpresa = Value; }
IVeltoBackupToolConfPtr TVeltoConfiguracao::getVeltoBackupToolConf() const { return FveltoBackupToolConf; }
void TVeltoConfiguracao::setVeltoBackupToolConf(const IVeltoBackupToolConfPtr& Value) { FveltoBackupToolConf = Value; }
IVeltoUpdateToolConfPtr TVeltoConfiguracao::getVeltoUpdateToolConf() const { return FveltoUpdateToolConf; }
void TVeltoConfiguracao::setVeltoUpdateToolConf(const IVeltoUpdateToolConfPtr& Value) { FveltoUpdateToolConf = Value; }
std::string TVeltoConfiguracao::getCaminhoLog() const { return FcaminhoLog; }
void TVeltoConfiguracao::setCaminhoLog(const std::string& Value) { FcaminhoLog = Value; }
std::string TVeltoConfiguracao::getUrlLogBackup() const { return FurlLogBackup; }
void TVeltoConfiguracao::setUrlLogBackup(const std::string& Value) { FurlLogBackup = Value; }

// When several entries are flagged, a cached entry that is still valid is returned even if an
// earlier entry is also flagged.
IVeltoBancoPtr TVeltoConfiguracao::getBancoPadrao() {
  // The cached entry stays the answer while it is still flagged and still this very object in the list.
  if (FBancoPadrao && FBancoPadrao->getPadrao() &&
      std::find(Fbancos.begin(), Fbancos.end(), FBancoPadrao) != Fbancos.end())
    return FBancoPadrao;
  // Scans in list order, and the first non-null flagged entry becomes the cache. For example, with
  // A not flagged and B and C both flagged, the result is B.
  for (const IVeltoBancoPtr& banco : Fbancos) {
    if (banco && banco->getPadrao()) {
      FBancoPadrao = banco;
      return banco;
    }
  }
  // An empty list or no flagged entry gives nullptr. The stale cache is kept, but it is reused
  // only once it passes the check again.
  return nullptr;
}

void TVeltoConfiguracao::ordenarBancos() {
  // A stable sort keeps file order among entries whose descriptions compare equal.
  std::stable_sort(Fbancos.begin(), Fbancos.end(), [](const IVeltoBancoPtr& a, const IVeltoBancoPtr& b) {
    // Two nulls give false both ways, so they count as equal and keep their relative order.
    if (!a || !b) return a != nullptr && b == nullptr;  // empty references last
    // A negative result from compararDescricao puts a before b.
    return texto::compararDescricao(a->getDescricao(), b->getDescricao()) < 0;
  });
}

}  // namespace velto
