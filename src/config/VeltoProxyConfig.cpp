/*
 * Plain accessors over the proxy fields: the password is stored decoded, and the port is kept
 * without any range check, 0 included.
 */
#include "config/VeltoProxyConfig.h"

namespace velto {

bool TVeltoProxyConfig::getativo() const { return Fativo; }
std::string TVeltoProxyConfig::gethostname() const { return Fhostname; }
std::string TVeltoProxyConfig::getpassword() const { return Fpassword; }
std::int32_t TVeltoProxyConfig::getport() const { return Fport; }
std::string TVeltoProxyConfig::getusername() const { return Fusername; }
void TVeltoProxyConfig::setativo(bool Value) { Fativo = Value; }
void TVeltoProxyConfig::sethostname(const std::string& Value) { Fhostname = Value; }
void TVeltoProxyConfig::setpassword(const std::string& Value) { Fpassword = Value; }
void TVeltoProxyConfig::setport(std::int32_t Value) { Fport = Value; }
void TVeltoProxyConfig::setusername(const std::string& Value) { Fusername = Value; }

}  // namespace velto
