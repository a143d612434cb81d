/*
 * Holds the connection settings of one database entry. Host, user, password, charset, role and
 * port start from the built-in defaults, while the database name and caminho start empty. Setters
 * store values as given, except user and password, where blank text brings back the default.
 * getUrl joins host, port and database into one connection string, and cloneBanco copies all eight
 * settings into a new TBanco.
 */
#include "config/Banco.h"

#include "config/ConfigDefaults.h"
#include "util/Texto.h"

namespace velto {

TBanco::TBanco()
    : FhostName(kHostNamePadrao),
      FuserName(kUserNamePadrao),
      Fpassword(kPasswordPadrao),
      Fcharset(kCharsetPadrao),
      Frole(kRolePadrao),
      Fport(kPortPadrao) {}

std::string TBanco::getHostName() const { return FhostName; }
void TBanco::setHostName(const std::string& Value) { FhostName = Value; }
std::string TBanco::getDataBase() const { return FdataBase; }
void TBanco::setDataBase(const std::string& Value) { FdataBase = Value; }
std::string TBanco::getUserName() const { return FuserName; }

// Blank means "not configured": the default user stands in. Anything else is kept as given, blanks included.
void TBanco::setUserName(const std::string& Value) {
  FuserName = texto::vazio(Value) ? std::string(kUserNamePadrao) : Value;
}

std::string TBanco::getPassword() const { return Fpassword; }

void TBanco::setPassword(const std::string& Value) {
  // Same rule as the user name: blank text stores kPasswordPadrao instead.
  Fpassword = texto::vazio(Value) ? std::string(kPasswordPadrao) : Value;
}

std::string TBanco::getCharset() const { return Fcharset; }
void TBanco::setCharset(const std::string& Value) { Fcharset = Value; }
std::string TBanco::getRole() const { return Frole; }
void TBanco::setRole(const std::string& Value) { Frole = Value; }
std::int32_t TBanco::getPort() const { return Fport; }
void TBanco::setPort(std::int32_t Value) { Fport = Value; }
std::string TBanco::getcaminho() const { return Fcaminho; }
void TBanco::setcaminho(const std::string& Value) { Fcaminho = Value; }

std::string TBanco::getUrl() const {
  // Host "srv", port 3050 and database "dados.fdb" give "srv/3050:dados.fdb". A port of 0 or less
  // drops the "/port" part and gives "srv:dados.fdb".
  if (Fport > 0) return FhostName + "/" + std::to_string(Fport) + ":" + FdataBase;
  return FhostName + ":" + FdataBase;
}

// The copy goes through the setters. A stored user or password is already non-blank, because the
// constructor and the setters put defaults in its place, so the setter keeps the value.
IBancoPtr TBanco::cloneBanco() const {
  auto copia = std::make_shared<TBanco>();
  copia->setHostName(getHostName());
  copia->setDataBase(getDataBase());
  copia->setPort(getPort());
  copia->setCharset(getCharset());
  copia->setUserName(getUserName());
  copia->setPassword(getPassword());
  copia->setcaminho(getcaminho());
  copia->setRole(getRole());
  return copia;
}

}  // namespace velto
