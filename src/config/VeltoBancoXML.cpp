#include "config/VeltoBancoXML.h"

#include "config/BancoXML.h"
#include "config/XmlUtil.h"

namespace velto {

void TVeltoBancoXML::objectToXml(const IVeltoBancoPtr& veltoBanco, pugi::xml_node node) {
  TBancoXML::objectToXml(veltoBanco, node);
  TXmlUtil::write(node, "descricao", veltoBanco->getDescricao());
  TXmlUtil::write(node, "padrao", veltoBanco->getPadrao());
  TXmlUtil::write(node, "usaLog", veltoBanco->getUsaLog());
  // The log connection is kept in the file only while it is in use.
  if (veltoBanco->getUsaLog()) TBancoXML::objectToXml(veltoBanco->getLog(), node.append_child("log"));
}

void TVeltoBancoXML::xmlToObject(const pugi::xml_node& node, const IVeltoBancoPtr& veltoBanco) {
  TBancoXML::xmlToObject(node, veltoBanco);
  veltoBanco->setDescricao(TXmlUtil::readString(node, "descricao"));
  veltoBanco->setPadrao(TXmlUtil::readBoolean(node, "padrao"));
  veltoBanco->setUsaLog(TXmlUtil::readBoolean(node, "usaLog"));
  // Read whenever present, whatever usaLog says.
  if (const pugi::xml_node log = node.child("log")) {
    if (!veltoBanco->getLog()) veltoBanco->setLog(std::make_shared<TBanco>());
    TBancoXML::xmlToObject(log, veltoBanco->getLog());
  }
}

}  // namespace velto
