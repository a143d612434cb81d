#pragma once
// Typed values as the text of an XML element: integers in decimal, Booleans "1"/"0", times "hh:nn:ss",
// date-times "yyyy-mm-ddThh:nn:ss".

#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "config/Dias.h"

namespace velto {

class TXmlUtil {
 public:
  TXmlUtil() = delete;

  // Readers. The first form reads the first child of `raiz` named exactly `nodeName`; the second reads
  // `node`, which may be empty. A missing element gives the default (empty, 0, false, 00:00:00, day 0).
  // An element holding anything but one text or CDATA node throws EXmlError.
  static std::string readString(const pugi::xml_node& raiz, std::string_view nodeName);
  static std::string readString(const pugi::xml_node& node);
  // Decimal or hexadecimal ("$", "x", "0x") after optional leading spaces and sign; anything else gives 0.
  static std::int32_t readInteger(const pugi::xml_node& raiz, std::string_view nodeName);
  static std::int32_t readInteger(const pugi::xml_node& node);
  // True exactly when the text reads as the integer 1.
  static bool readBoolean(const pugi::xml_node& raiz, std::string_view nodeName);
  static bool readBoolean(const pugi::xml_node& node);
  // A time of day; a text of five characters (hh:nn) gets ":00". Throws EConvertError naming the text.
  static THora readHora(const pugi::xml_node& raiz, std::string_view nodeName);
  static THora readHora(const pugi::xml_node& node);
  // "yyyy-mm-dd" at the start and/or "Thh:nn:ss" anywhere; missing parts are day 0 and 00:00:00.
  // Throws EConvertError naming the text when a matched part is no real date or time.
  static TDataHora readDataHora(const pugi::xml_node& raiz, std::string_view nodeName);
  static TDataHora readDataHora(const pugi::xml_node& node);

  // Writers: append a child element named `nodeName` to `raiz` holding the value; return the new element.
  static pugi::xml_node write(pugi::xml_node raiz, std::string_view nodeName, const std::string& value);
  static pugi::xml_node write(pugi::xml_node raiz, std::string_view nodeName, const char* value);
  static pugi::xml_node write(pugi::xml_node raiz, std::string_view nodeName, std::int32_t value);
  static pugi::xml_node write(pugi::xml_node raiz, std::string_view nodeName, bool value);
  static pugi::xml_node write(pugi::xml_node raiz, std::string_view nodeName, THora value);
  static pugi::xml_node write(pugi::xml_node raiz, std::string_view nodeName, TDataHora value);
  static pugi::xml_node writeCData(pugi::xml_node raiz, std::string_view nodeName, const std::string& value);

  // The text forms on their own (the parsers behind the readers, the formats behind the writers).
  static std::int32_t textoParaInteiro(std::string_view texto);
  static THora textoParaHora(std::string_view texto);
  static TDataHora textoParaDataHora(std::string_view texto);
  static std::string horaParaTexto(THora hora);
  static std::string dataHoraParaTexto(TDataHora dataHora);
};

}  // namespace velto
