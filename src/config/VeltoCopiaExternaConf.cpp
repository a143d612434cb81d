/*
 * Stores the settings of the external copy as given, with no range checks in any setter. A zero or
 * negative limit set here stays; only the XML reader replaces a non-positive limit with
 * kLimiteOperacaoSegundosPadrao.
 */
#include "config/VeltoCopiaExternaConf.h"

namespace velto {

bool TVeltoCopiaExternaConf::getativo() const { return Fativo; }
void TVeltoCopiaExternaConf::setativo(bool Value) { Fativo = Value; }
std::string TVeltoCopiaExternaConf::geturl() const { return Furl; }
void TVeltoCopiaExternaConf::seturl(const std::string& Value) { Furl = Value; }
std::string TVeltoCopiaExternaConf::getregiao() const { return Fregiao; }
void TVeltoCopiaExternaConf::setregiao(const std::string& Value) { Fregiao = Value; }
std::string TVeltoCopiaExternaConf::getbucket() const { return Fbucket; }
void TVeltoCopiaExternaConf::setbucket(const std::string& Value) { Fbucket = Value; }
std::string TVeltoCopiaExternaConf::getprefixo() const { return Fprefixo; }
void TVeltoCopiaExternaConf::setprefixo(const std::string& Value) { Fprefixo = Value; }
std::string TVeltoCopiaExternaConf::getchaveAcesso() const { return FchaveAcesso; }
void TVeltoCopiaExternaConf::setchaveAcesso(const std::string& Value) { FchaveAcesso = Value; }
// Returns the secret key as held, decoded; it is encoded only when written to XML.
std::string TVeltoCopiaExternaConf::getchaveSecreta() const { return FchaveSecreta; }
void TVeltoCopiaExternaConf::setchaveSecreta(const std::string& Value) { FchaveSecreta = Value; }
std::string TVeltoCopiaExternaConf::getestiloEndereco() const { return FestiloEndereco; }
void TVeltoCopiaExternaConf::setestiloEndereco(const std::string& Value) { FestiloEndereco = Value; }
// Kept as given, negative values included.
std::int32_t TVeltoCopiaExternaConf::getdiasBloqueio() const { return FdiasBloqueio; }
void TVeltoCopiaExternaConf::setdiasBloqueio(std::int32_t Value) { FdiasBloqueio = Value; }
// A new object starts at kLimiteOperacaoSegundosPadrao, the value the writer leaves out of the
// file.
std::int32_t TVeltoCopiaExternaConf::getlimiteOperacaoSegundos() const { return FlimiteOperacaoSegundos; }
void TVeltoCopiaExternaConf::setlimiteOperacaoSegundos(std::int32_t Value) { FlimiteOperacaoSegundos = Value; }

}  // namespace velto
