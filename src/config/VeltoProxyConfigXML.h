#pragma once
// Maps the `proxyConfig` element to the model and back.

#include <pugixml.hpp>

#include "config/VeltoProxyConfig.h"

namespace velto {

class TVeltoProxyConfigXML {
 public:
  TVeltoProxyConfigXML() = delete;
  // Writes the object's children into `node`.
  static void objectToXml(const IVeltoProxyConfigPtr& veltoProxyConfig, pugi::xml_node node);
  // Reads the children of `node` into the existing object through its setters.
  static void xmlToObject(const pugi::xml_node& node, const IVeltoProxyConfigPtr& veltoProxyConfig);
};

}  // namespace velto
