/*
 * Writes a connection's eight settings as child elements of an XML node and reads them back
 * through the model's setters. The password is passed through texto's encoding on the way out and
 * its decoding on the way in.
 */
#include "config/BancoXML.h"

#include "config/TextoUtil.h"
#include "config/XmlUtil.h"

namespace velto {

void TBancoXML::objectToXml(const IBancoPtr& banco, pugi::xml_node node) {
  // The node is cleared first, so it ends up holding only the elements written below.
  node.remove_children();
  // A null object is written as a fresh TBanco, so the node then holds the built-in defaults.
  const IBancoPtr b = banco ? banco : std::make_shared<TBanco>();
  TXmlUtil::write(node, "hostName", b->getHostName());
  TXmlUtil::write(node, "dataBase", b->getDataBase());
  TXmlUtil::write(node, "userName", b->getUserName());
  TXmlUtil::write(node, "password", texto::codificarSenha(b->getPassword()));
  TXmlUtil::write(node, "charset", b->getCharset());
  TXmlUtil::write(node, "role", b->getRole());
  TXmlUtil::write(node, "port", b->getPort());
  TXmlUtil::write(node, "caminho", b->getcaminho());
}

// A blank user name and an empty password fall back to the defaults through the setters.
void TBancoXML::xmlToObject(const pugi::xml_node& node, const IBancoPtr& banco) {
  banco->setHostName(TXmlUtil::readString(node, "hostName"));
  banco->setDataBase(TXmlUtil::readString(node, "dataBase"));
  banco->setUserName(TXmlUtil::readString(node, "userName"));
  banco->setPassword(texto::decodificarSenha(TXmlUtil::readString(node, "password")));
  banco->setCharset(TXmlUtil::readString(node, "charset"));
  banco->setRole(TXmlUtil::readString(node, "role"));
  banco->setPort(TXmlUtil::readInteger(node, "port"));
  banco->setcaminho(TXmlUtil::readString(node, "caminho"));
}

}  // namespace velto
