/*
 * Linux reading of the fake tool's environment, taken straight from getenv with no conversion.
 */
#include <cstdlib>

#include "support/FerramentaFalsa.h"

namespace velto::test {

std::string variavelAmbienteFalsa(const char* nome) {
  const char* valor = std::getenv(nome);
  return valor ? valor : "";
}

}  // namespace velto::test
