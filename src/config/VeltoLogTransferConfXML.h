#pragma once
// Maps the `logTransfer` element to the model and back.

#include <pugixml.hpp>

#include "config/VeltoLogTransferConfig.h"

namespace velto {

class TVeltoLogTransferConfXML {
 public:
  TVeltoLogTransferConfXML() = delete;
  // Writes the object's children into `node`.
  static void objectToXml(const IVeltoLogTransferConfigPtr& veltoLogTransferConfig, pugi::xml_node node);
  // Reads the children of `node` into the existing object through its setters.
  static void xmlToObject(const pugi::xml_node& node, const IVeltoLogTransferConfigPtr& veltoLogTransferConfig);
};

}  // namespace velto
