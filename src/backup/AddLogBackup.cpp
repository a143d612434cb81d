#include "backup/AddLogBackup.h"

#include <utility>

namespace velto {

TAddLogBackup::TAddLogBackup(std::string aCodEmpresa, std::string aCnpj, bool aProxyAtivo, std::string aProxyHostName,
                             std::string aProxyUserName, std::string aProxyPassword, int aProxyPort, std::string aUrl)
    : FProxyAtivo(aProxyAtivo),
      FCodEmpresa(std::move(aCodEmpresa)),
      FCnpj(std::move(aCnpj)),
      FProxyHostName(std::move(aProxyHostName)),
      FProxyUserName(std::move(aProxyUserName)),
      FProxyPassword(std::move(aProxyPassword)),
      FProxyPort(aProxyPort),
      FUrl(std::move(aUrl)) {}

void TAddLogBackup::add(const std::string&, const std::string&) {
  // Posting arrives with the HTTP client.
}

}  // namespace velto
