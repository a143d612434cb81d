#pragma once
// The list rule of the file: from the first child named `nome`, that element and every following
// sibling element, whatever its name, is one entry. Children before it are skipped.

#include <pugixml.hpp>

namespace velto {

template <class F>
void paraCadaItem(const pugi::xml_node& lista, const char* nome, F&& f) {
  for (pugi::xml_node item = lista.child(nome); item; item = item.next_sibling())
    if (item.type() == pugi::node_element) f(item);
}

}  // namespace velto
