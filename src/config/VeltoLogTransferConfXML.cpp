/*
 * Writes the interval and cycle of the log-transfer section as two integer elements and reads them
 * back.
 */
#include "config/VeltoLogTransferConfXML.h"

#include "config/XmlUtil.h"

namespace velto {

void TVeltoLogTransferConfXML::objectToXml(const IVeltoLogTransferConfigPtr& veltoLogTransferConfig,
                                           pugi::xml_node node) {
  // Removes earlier children so a second write into the same node does not duplicate them.
  node.remove_children();
  TXmlUtil::write(node, "intervalo", veltoLogTransferConfig->getIntervalo());
  TXmlUtil::write(node, "ciclo", veltoLogTransferConfig->getCiclo());
}

void TVeltoLogTransferConfXML::xmlToObject(const pugi::xml_node& node,
                                           const IVeltoLogTransferConfigPtr& veltoLogTransferConfig) {
  // Inside a present section, a missing element reads as 0 and overwrites kIntervaloPadrao; the
  // model's defaults survive only when the whole section is absent.
  veltoLogTransferConfig->setIntervalo(TXmlUtil::readInteger(node, "intervalo"));
  veltoLogTransferConfig->setCiclo(TXmlUtil::readInteger(node, "ciclo"));
}

}  // namespace velto
