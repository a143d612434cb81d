#pragma once
// Maps a `banco` element to the model and back.

#include <pugixml.hpp>

#include "config/VeltoBanco.h"

namespace velto {

class TVeltoBancoXML {
 public:
  TVeltoBancoXML() = delete;
  // Writes the object's children into `node`.
  static void objectToXml(const IVeltoBancoPtr& veltoBanco, pugi::xml_node node);
  // Reads the children of `node` into the existing object through its setters.
  static void xmlToObject(const pugi::xml_node& node, const IVeltoBancoPtr& veltoBanco);
};

}  // namespace velto
