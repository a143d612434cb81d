// Any text as the value of an element, read as integer, Boolean, time and date-time: 0 or false for
// what is no number, a conversion error for what is no time or date-time, nothing else; a value that
// reads is written and read back the same (whole seconds).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/ConfigError.h"
#include "config/XmlUtil.h"

using namespace velto;
using namespace std::chrono;

namespace {

[[noreturn]] void falhar(const char* motivo, const std::string& texto) {
  std::fprintf(stderr, "%s: '%s'\n", motivo, texto.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  const std::string texto(reinterpret_cast<const char*>(dados), tamanho);

  // Through the element, as the mappers read it (the DOM holds text up to a NUL).
  pugi::xml_document doc;
  pugi::xml_node raiz = doc.append_child("raiz");
  TXmlUtil::write(raiz, "v", texto);
  const std::string guardado = TXmlUtil::readString(raiz, "v");
  if (texto.find('\0') == std::string::npos && guardado != texto) falhar("text not read back", texto);

  const std::int32_t inteiro = TXmlUtil::readInteger(raiz, "v");
  if (inteiro != TXmlUtil::textoParaInteiro(guardado)) falhar("element and text disagree", texto);
  if (TXmlUtil::readBoolean(raiz, "v") != (inteiro == 1)) falhar("Boolean is not the integer 1", texto);
  if (TXmlUtil::textoParaInteiro(std::to_string(inteiro)) != inteiro) falhar("integer not read back", texto);

  try {
    const THora hora = TXmlUtil::readHora(raiz, "v");
    if (hora < THora{0} || hora >= hours{24}) falhar("time outside the day", texto);
    if (TXmlUtil::textoParaHora(TXmlUtil::horaParaTexto(hora)) != floor<seconds>(hora))
      falhar("time not read back", texto);
  } catch (const EConvertError&) {
  }
  try {
    const TDataHora dataHora = TXmlUtil::readDataHora(raiz, "v");
    if (TXmlUtil::textoParaDataHora(TXmlUtil::dataHoraParaTexto(dataHora)) != floor<seconds>(dataHora))
      falhar("date-time not read back", texto);
  } catch (const EConvertError&) {
  }
  return 0;
}
