/*
 * Maps ASCII case and trims byte by byte. UTF-8 bytes from 0x80 up never match, so they pass
 * through unchanged.
 */
#include "util/Texto.h"

namespace velto::texto {

std::string minusculasAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = minusculaAscii(c);
  return r;
}

std::string maiusculasAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = maiusculaAscii(c);
  return r;
}

// Returns a view into s, so the result must not outlive the text it trims.
std::string_view trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

}  // namespace velto::texto
