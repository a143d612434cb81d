/*
 * Writes the proxy fields as child elements of a caller-supplied node and reads them back through
 * the setters. The password passes through codificarSenha on writing and decodificarSenha on
 * reading. Earlier children are not removed; the root mapper hands it a newly appended node.
 */
#include "config/VeltoProxyConfigXML.h"

#include "config/TextoUtil.h"
#include "config/XmlUtil.h"

namespace velto {

void TVeltoProxyConfigXML::objectToXml(const IVeltoProxyConfigPtr& veltoProxyConfig, pugi::xml_node node) {
  TXmlUtil::write(node, "ativo", veltoProxyConfig->getativo());
  TXmlUtil::write(node, "hostname", veltoProxyConfig->gethostname());
  // Written in decimal, but reading goes through textoParaInteiro, so a hex value such as "$1F90"
  // is accepted too, and bad text gives port 0.
  TXmlUtil::write(node, "port", veltoProxyConfig->getport());
  TXmlUtil::write(node, "username", veltoProxyConfig->getusername());
  TXmlUtil::write(node, "password", texto::codificarSenha(veltoProxyConfig->getpassword()));
}

void TVeltoProxyConfigXML::xmlToObject(const pugi::xml_node& node, const IVeltoProxyConfigPtr& veltoProxyConfig) {
  veltoProxyConfig->setativo(TXmlUtil::readBoolean(node, "ativo"));
  veltoProxyConfig->sethostname(TXmlUtil::readString(node, "hostname"));
  veltoProxyConfig->setport(TXmlUtil::readInteger(node, "port"));
  veltoProxyConfig->setusername(TXmlUtil::readString(node, "username"));
  veltoProxyConfig->setpassword(texto::decodificarSenha(TXmlUtil::readString(node, "password")));
}

}  // namespace velto
