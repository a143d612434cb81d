#pragma once
// Maps the `backupTool` element to the model and back.

#include <pugixml.hpp>

#include "config/VeltoBackupToolConf.h"

namespace velto {

class TVeltoBackupToolConfXML {
 public:
  TVeltoBackupToolConfXML() = delete;
  // Writes the object's children into `node`.
  static void objectToXml(const IVeltoBackupToolConfPtr& veltoBackupToolConf, pugi::xml_node node);
  // Reads the children of `node` into the existing object through its setters.
  static void xmlToObject(const pugi::xml_node& node, const IVeltoBackupToolConfPtr& veltoBackupToolConf);
};

}  // namespace velto
