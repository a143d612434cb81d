#pragma once
// Maps a `horario` element to the model and back.

#include <pugixml.hpp>

#include "config/VeltoBackupToolHorario.h"

namespace velto {

class TVeltoBackupToolHorarioXML {
 public:
  TVeltoBackupToolHorarioXML() = delete;
  // Writes the object's children into `node`.
  static void objectToXml(const IVeltoBackupToolHorarioPtr& veltoBackupToolHorario, pugi::xml_node node);
  // Reads the children of `node` into the existing object through its setters.
  static void xmlToObject(const pugi::xml_node& node, const IVeltoBackupToolHorarioPtr& veltoBackupToolHorario);
};

}  // namespace velto
