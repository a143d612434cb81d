#pragma once
// Maps the `copiaExterna` element of `backupTool` to the model and back.

#include <pugixml.hpp>

#include "config/VeltoCopiaExternaConf.h"

namespace velto {

class TVeltoCopiaExternaConfXML {
 public:
  TVeltoCopiaExternaConfXML() = delete;
  // Writes the object's children into `node`; the secret key in Base64.
  static void objectToXml(const IVeltoCopiaExternaConfPtr& copiaExterna, pugi::xml_node node);
  // Reads the children of `node` into the existing object through its setters.
  static void xmlToObject(const pugi::xml_node& node, const IVeltoCopiaExternaConfPtr& copiaExterna);
};

}  // namespace velto
