/*
 * Accessors of one database entry, plus its deep copy. The constructor gives every new entry its
 * own default TBanco as the log connection, so getLog() is non-null until setLog is given nullptr.
 */
#include "config/VeltoBanco.h"

namespace velto {

TVeltoBanco::TVeltoBanco() : Flog(std::make_shared<TBanco>()) {}

std::string TVeltoBanco::getDescricao() const { return Fdescricao; }
void TVeltoBanco::setDescricao(const std::string& Value) { Fdescricao = Value; }
IBancoPtr TVeltoBanco::getLog() const { return Flog; }
void TVeltoBanco::setLog(const IBancoPtr& Value) { Flog = Value; }
bool TVeltoBanco::getPadrao() const { return Fpadrao; }
void TVeltoBanco::setPadrao(bool Value) { Fpadrao = Value; }
bool TVeltoBanco::getUsaLog() const { return FUsaLog; }
void TVeltoBanco::setUsaLog(bool Value) { FUsaLog = Value; }

// Copies each own field and each inherited connection setting through the setters. A setting added
// to either class is left out of clones unless it is copied here too.
IVeltoBancoPtr TVeltoBanco::cloneVeltoBanco() const {
  auto copia = std::make_shared<TVeltoBanco>();
  copia->setPadrao(getPadrao());
  copia->setDescricao(getDescricao());
  copia->setHostName(getHostName());
  copia->setDataBase(getDataBase());
  copia->setPort(getPort());
  copia->setCharset(getCharset());
  copia->setUserName(getUserName());
  copia->setPassword(getPassword());
  copia->setRole(getRole());
  copia->setUsaLog(getUsaLog());
  // The copy gets its own log connection, never the source's object.
  copia->setLog(Flog ? Flog->clone() : nullptr);
  copia->setcaminho(getcaminho());
  return copia;
}

}  // namespace velto
