#pragma once
// Maps the root element `configuracao` to the model and back.

#include <pugixml.hpp>

#include "config/VeltoConfiguracao.h"

namespace velto {

class TVeltoConfiguracaoXML {
 public:
  TVeltoConfiguracaoXML() = delete;
  // Writes the object's children into `node`.
  static void objectToXml(const IVeltoConfiguracaoPtr& veltoConfiguracao, pugi::xml_node node);
  // Reads the children of `node` into the existing object through its setters.
  static void xmlToObject(const pugi::xml_node& node, const IVeltoConfiguracaoPtr& veltoConfiguracao);
};

}  // namespace velto
