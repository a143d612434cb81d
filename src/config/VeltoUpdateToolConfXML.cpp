/*
 * Writes the update tool's URLs, server, monitor port and hour list under a caller-supplied node.
 * Reading them back replaces the list's content with the file's hours, in file order.
 */
#include "config/VeltoUpdateToolConfXML.h"

#include "config/ListaXML.h"
#include "config/XmlUtil.h"

namespace velto {

void TVeltoUpdateToolConfXML::objectToXml(const IVeltoUpdateToolConfPtr& veltoUpdateToolConf, pugi::xml_node node) {
  TXmlUtil::write(node, "urlServico", veltoUpdateToolConf->geturlServico());
  TXmlUtil::write(node, "urlDownload", veltoUpdateToolConf->geturlDownload());
  TXmlUtil::write(node, "servidor", veltoUpdateToolConf->getServidor());
  TXmlUtil::write(node, "portaMonitor", veltoUpdateToolConf->getportaMonitor());
  // The `horarios` element is written even for an empty list, with one `hora` child per entry.
  pugi::xml_node horarios = node.append_child("horarios");
  // Each hour goes through horaParaTexto, so its fraction of a second is dropped and a value past
  // one day wraps into the day.
  for (const THora hora : veltoUpdateToolConf->gethorarios()) TXmlUtil::write(horarios, "hora", hora);
}

void TVeltoUpdateToolConfXML::xmlToObject(const pugi::xml_node& node,
                                          const IVeltoUpdateToolConfPtr& veltoUpdateToolConf) {
  veltoUpdateToolConf->seturlServico(TXmlUtil::readString(node, "urlServico"));
  veltoUpdateToolConf->seturlDownload(TXmlUtil::readString(node, "urlDownload"));
  veltoUpdateToolConf->setServidor(TXmlUtil::readString(node, "servidor"));
  veltoUpdateToolConf->setportaMonitor(TXmlUtil::readInteger(node, "portaMonitor"));
  TListaHoras& lista = veltoUpdateToolConf->gethorarios();
  // Cleared before reading so the list mirrors the file; with no `horarios` element it ends empty.
  lista.clear();
  // readHora throws EConvertError on text that is no time of day, leaving the list with the hours
  // read before it.
  if (const pugi::xml_node horarios = node.child("horarios"))
    paraCadaItem(horarios, "hora", [&](const pugi::xml_node& item) { lista.push_back(TXmlUtil::readHora(item)); });
}

}  // namespace velto
