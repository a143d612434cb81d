#pragma once
// Maps the eight connection elements of a database entry or of its log connection to the model and back.

#include <pugixml.hpp>

#include "config/Banco.h"

namespace velto {

class TBancoXML {
 public:
  TBancoXML() = delete;
  // Writes the object's children into `node`.
  static void objectToXml(const IBancoPtr& banco, pugi::xml_node node);
  // Reads the children of `node` into the existing object through its setters.
  static void xmlToObject(const pugi::xml_node& node, const IBancoPtr& banco);
};

}  // namespace velto
