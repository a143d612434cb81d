#include <cstdlib>

#include "platform/WindowsApi.h"
#include "support/FerramentaFalsa.h"

namespace velto::test {

// Read in UTF-16: the C runtime's narrow environment is in the ANSI code page.
std::string variavelAmbienteFalsa(const char* nome) {
  const wchar_t* valor = ::_wgetenv(platform::utf16FromUtf8(nome).c_str());
  return valor ? platform::utf8FromUtf16(valor) : "";
}

}  // namespace velto::test
