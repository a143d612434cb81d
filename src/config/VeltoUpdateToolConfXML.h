#pragma once
// Maps the `updateTool` element to the model and back.

#include <pugixml.hpp>

#include "config/VeltoUpdateToolConf.h"

namespace velto {

class TVeltoUpdateToolConfXML {
 public:
  TVeltoUpdateToolConfXML() = delete;
  // Writes the object's children into `node`.
  static void objectToXml(const IVeltoUpdateToolConfPtr& veltoUpdateToolConf, pugi::xml_node node);
  // Reads the children of `node` into the existing object through its setters.
  static void xmlToObject(const pugi::xml_node& node, const IVeltoUpdateToolConfPtr& veltoUpdateToolConf);
};

}  // namespace velto
