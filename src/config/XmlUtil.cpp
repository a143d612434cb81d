/*
 * Reads and writes scalar values as the text of XML elements: strings, integers, booleans as 0/1,
 * times of day, and dates with an optional time. Each read by name finds the first child element
 * with that name, takes its single text node and converts it. A missing element or empty text
 * gives the zero value; an element with other content throws EXmlError, and time text that cannot
 * be parsed throws EConvertError. Integer text that cannot be parsed gives 0 instead. Each write
 * appends a new element with the formatted text, leaving out the text node when the text is empty,
 * which reads back as empty.
 */
#include "config/XmlUtil.h"

#include <limits>
#include <optional>

#include "config/ConfigError.h"
#include "util/Formato.h"
#include "util/Texto.h"

namespace velto {

namespace {

using namespace std::chrono;

// Milliseconds in a day, 86 400 000, used to wrap a time into one day.
constexpr std::int64_t kMsPorDia = 24LL * 60 * 60 * 1000;

// Scans only direct children and compares names exactly, skipping comments and text nodes. The
// first match wins, so later copies of a duplicated element are ignored. No match gives a null
// node, which the readers turn into the empty string.
pugi::xml_node filho(const pugi::xml_node& raiz, std::string_view nodeName) {
  for (pugi::xml_node n = raiz.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && nodeName == n.name()) return n;
  return {};
}

// ASCII digits only.
bool digito(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for any character that is not a hex digit, which textoParaInteiro treats as invalid
// text.
int valorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One or more digits at `i`; false when there is none or the number is absurdly long.
bool lerNumero(std::string_view s, std::size_t& i, int& valor, int* qtdDigitos = nullptr) {
  const std::size_t inicio = i;
  long long v = 0;
  while (i < s.size() && digito(s[i])) {
    // Accumulation stops once the value reaches 1000000, while the remaining digits are still
    // consumed. A very long number therefore keeps a value too large for any hour, minute or
    // second and is rejected later instead of overflowing.
    if (v < 1000000) v = v * 10 + (s[i] - '0');
    ++i;
  }
  // Text with no digit at the expected place, such as ":30", fails.
  if (i == inicio) return false;
  valor = static_cast<int>(v);
  if (qtdDigitos) *qtdDigitos = static_cast<int>(i - inicio);
  return true;
}

bool iguaisSemCaixa(std::string_view s, std::size_t i, std::string_view marcador) {
  // Also false when fewer characters remain than the marker has.
  if (s.size() - i < marcador.size()) return false;
  for (std::size_t k = 0; k < marcador.size(); ++k) {
    // Only `s` is upper-cased, so the marker must be written in capitals; "pm" then matches "PM".
    if (texto::maiusculaAscii(s[i + k]) != marcador[k]) return false;
  }
  return true;
}

// hours[:minutes[:seconds[.fraction]]] [AM|PM]; nullopt when the text is no time of day.
std::optional<THora> analisarHora(std::string_view s) {
  std::size_t i = 0;
  // Minutes, seconds and fraction default to 0, so "9" alone reads as 09:00:00.
  int h = 0, m = 0, seg = 0, ms = 0;
  if (!lerNumero(s, i, h)) return std::nullopt;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!lerNumero(s, i, m)) return std::nullopt;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!lerNumero(s, i, seg)) return std::nullopt;
      if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t inicio = i;
        while (i < s.size() && digito(s[i])) {
          // Only the first three fraction digits count and the rest are dropped: ".1239" gives 123
          // ms.
          if (i - inicio < 3) ms = ms * 10 + (s[i] - '0');
          ++i;
        }
        // A dot with no digits after it, as in "10:20:30.", fails.
        if (i == inicio) return std::nullopt;
        // Scales short fractions to milliseconds: ".5" gives 500 and ".05" gives 50.
        for (std::size_t k = i - inicio; k < 3; ++k) ms *= 10;
      }
    }
  }
  while (i < s.size() && s[i] == ' ') ++i;
  int marcador = 0;  // 1 morning, 2 afternoon
  if (iguaisSemCaixa(s, i, "AM")) {
    marcador = 1;
    i += 2;
  } else if (iguaisSemCaixa(s, i, "PM")) {
    marcador = 2;
    i += 2;
  }
  while (i < s.size() && s[i] == ' ') ++i;
  // Any other trailing character, as in "10:20x", makes the text no time of day.
  if (i != s.size()) return std::nullopt;
  if (marcador != 0) {
    if (h < 1 || h > 12) return std::nullopt;
    // 12 AM is hour 0 and 12 PM is hour 12: "12:30 AM" gives 00:30 and "1 PM" gives 13:00.
    if (h == 12) h = 0;
    if (marcador == 2) h += 12;
  } else if (h > 23) {
    return std::nullopt;
  }
  // 59 is the highest second accepted.
  if (m > 59 || seg > 59) return std::nullopt;
  return hours{h} + minutes{m} + seconds{seg} + milliseconds{ms};
}

pugi::xml_node novoElemento(pugi::xml_node raiz, std::string_view nodeName) {
  // The name is copied into a std::string because a string_view need not end in the null character
  // that append_child expects.
  return raiz.append_child(std::string(nodeName).c_str());
}

pugi::xml_node escreverTexto(pugi::xml_node raiz, std::string_view nodeName, std::string_view texto) {
  pugi::xml_node no = novoElemento(raiz, nodeName);
  // Empty text adds no text node, giving an empty element that readString reads back as the empty
  // string.
  if (!texto.empty()) no.append_child(pugi::node_pcdata).set_value(std::string(texto).c_str());
  return no;
}

}  // namespace

std::string TXmlUtil::readString(const pugi::xml_node& raiz, std::string_view nodeName) {
  return readString(filho(raiz, nodeName));
}

// A null node, or an element with no children, gives the empty string, and exactly one text or
// CDATA child gives its value. Anything else throws EXmlError, such as a nested element or text
// split around a comment.
std::string TXmlUtil::readString(const pugi::xml_node& node) {
  if (!node) return {};
  const pugi::xml_node primeiro = node.first_child();
  if (!primeiro) return {};
  if (!primeiro.next_sibling() && (primeiro.type() == pugi::node_pcdata || primeiro.type() == pugi::node_cdata))
    return primeiro.value();
  throw EXmlError(std::string("O elemento \"") + node.name() + "\" não contém um único nó de texto");
}

std::int32_t TXmlUtil::readInteger(const pugi::xml_node& raiz, std::string_view nodeName) {
  return readInteger(filho(raiz, nodeName));
}

// Any text textoParaInteiro cannot parse, and any missing element, gives 0.
std::int32_t TXmlUtil::readInteger(const pugi::xml_node& node) { return textoParaInteiro(readString(node)); }

bool TXmlUtil::readBoolean(const pugi::xml_node& raiz, std::string_view nodeName) {
  return readBoolean(filho(raiz, nodeName));
}

// Only the value 1 counts as true: "1", "+1" and "$1" give true; "2", "true" and an empty element
// give false.
bool TXmlUtil::readBoolean(const pugi::xml_node& node) { return readInteger(node) == 1; }

THora TXmlUtil::readHora(const pugi::xml_node& raiz, std::string_view nodeName) {
  return readHora(filho(raiz, nodeName));
}

// An empty or missing element gives midnight; text that is no time of day throws EConvertError.
THora TXmlUtil::readHora(const pugi::xml_node& node) { return textoParaHora(readString(node)); }

TDataHora TXmlUtil::readDataHora(const pugi::xml_node& raiz, std::string_view nodeName) {
  return readDataHora(filho(raiz, nodeName));
}

TDataHora TXmlUtil::readDataHora(const pugi::xml_node& node) { return textoParaDataHora(readString(node)); }

// Leading spaces are skipped but trailing ones are not: " 12" gives 12, while "12 " gives 0.
std::int32_t TXmlUtil::textoParaInteiro(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negativo = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negativo = s[i] == '-';
    ++i;
  }
  bool hex = false;
  // After the sign, hex is marked by "$", "x", "X", "0x" or "0X".
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Empty text, or a sign or hex marker with nothing after it, gives 0.
  if (i >= s.size()) return 0;
  std::uint64_t v = 0;
  if (hex) {
    // Up to 32 bits, taken as two's complement: $FFFFFFFF is -1.
    for (; i < s.size(); ++i) {
      const int d = valorHex(s[i]);
      if (d < 0) return 0;
      v = v * 16 + static_cast<std::uint64_t>(d);
      // A value above 0xFFFFFFFF gives 0 rather than wrapping.
      if (v > 0xFFFFFFFFull) return 0;
    }
    std::uint32_t u = static_cast<std::uint32_t>(v);
    // A minus sign negates in 32 bits: "-$1" gives -1 and "-$FFFFFFFF" gives 1.
    if (negativo) u = 0u - u;
    return static_cast<std::int32_t>(u);
  }
  // The negative bound is one larger, so "-2147483648" parses while "2147483648" exceeds the
  // positive bound and gives 0.
  const std::uint64_t limite = negativo ? 2147483648ull : 2147483647ull;
  for (; i < s.size(); ++i) {
    if (!digito(s[i])) return 0;
    v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    // Checked after each digit, so v never grows past 2147483648 before it is tested and cannot
    // overflow 64 bits.
    if (v > limite) return 0;
  }
  // The minimum is returned directly because negating 2147483648 does not fit in int32.
  if (negativo) return v == 2147483648ull ? std::numeric_limits<std::int32_t>::min() : -static_cast<std::int32_t>(v);
  return static_cast<std::int32_t>(v);
}

THora TXmlUtil::textoParaHora(std::string_view texto) {
  const std::string_view aparado = texto::trim(texto);
  // Blank text, including text of spaces only, gives midnight rather than an error.
  if (aparado.empty()) return THora{0};
  std::string completo(aparado);
  if (completo.size() == 5) completo += ":00";  // hh:nn
  if (auto hora = analisarHora(completo)) return *hora;
  // The message quotes the trimmed text.
  throw EConvertError("'" + std::string(aparado) + "' não é uma hora válida");
}

TDataHora TXmlUtil::textoParaDataHora(std::string_view texto) {
  const std::string_view s = texto::trim(texto);
  // Blank text gives kDataHoraZero itself.
  if (s.empty()) return kDataHoraZero;
  const auto erro = [&] { return EConvertError("'" + std::string(s) + "' não é uma data e hora válida"); };

  // Starts from the day of kDataHoraZero, which is kept when the text has no leading YYYY-MM-DD
  // date.
  local_days dia = floor<days>(kDataHoraZero);
  if (s.size() >= 10 && digito(s[0]) && digito(s[1]) && digito(s[2]) && digito(s[3]) && s[4] == '-' && digito(s[5]) &&
      digito(s[6]) && s[7] == '-' && digito(s[8]) && digito(s[9])) {
    const int a = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    const unsigned mes = static_cast<unsigned>((s[5] - '0') * 10 + (s[6] - '0'));
    const unsigned d = static_cast<unsigned>((s[8] - '0') * 10 + (s[9] - '0'));
    const year_month_day ymd{year{a}, month{mes}, day{d}};
    // year_month_day::ok() rejects a month 13 or a day 30 in month 02; a year of 0000 is rejected
    // as well.
    if (a < 1 || !ymd.ok()) throw erro();
    dia = local_days{ymd};
  }
  THora hora{0};
  // Looks for the first 'T' followed by hh:mm:ss anywhere in the text. Only those eight characters
  // are parsed, so a fraction or zone after them is ignored. With no such 'T', the time stays
  // midnight.
  for (std::size_t i = 0; i + 9 <= s.size(); ++i) {
    if (s[i] == 'T' && digito(s[i + 1]) && digito(s[i + 2]) && s[i + 3] == ':' && digito(s[i + 4]) &&
        digito(s[i + 5]) && s[i + 6] == ':' && digito(s[i + 7]) && digito(s[i + 8])) {
      // The pattern check fixes only the layout; analisarHora enforces the ranges, so "T25:00:00"
      // throws.
      const auto h = analisarHora(s.substr(i + 1, 8));
      if (!h) throw erro();
      hora = *h;
      break;
    }
  }
  // Text matching neither pattern, such as "abc", gives the day of kDataHoraZero at midnight
  // without an error.
  return TDataHora{dia} + hora;
}

std::string TXmlUtil::horaParaTexto(THora hora) {
  // Wraps into one day: -1000 ms becomes 86399000 and is written as 23:59:59, and 90061500 ms is
  // written as 01:01:01.
  std::int64_t ms = hora.count() % kMsPorDia;
  if (ms < 0) ms += kMsPorDia;
  const std::int64_t totalSeg = ms / 1000;  // fractions of a second dropped, not rounded
  return texto::horaIso(static_cast<long>(totalSeg / 3600), static_cast<long>(totalSeg / 60 % 60),
                        static_cast<long>(totalSeg % 60));
}

std::string TXmlUtil::dataHoraParaTexto(TDataHora dataHora) {
  const local_days dia = floor<days>(dataHora);
  const year_month_day ymd{dia};
  const milliseconds hora = dataHora - TDataHora{dia};
  std::string saida = texto::dataIso(ymd);
  // Midnight writes the date alone, which textoParaDataHora reads back as midnight. Any later
  // time, even one under a second, adds "T" and the text of horaParaTexto.
  if (hora > milliseconds{0}) saida += "T" + horaParaTexto(hora);
  return saida;
}

pugi::xml_node TXmlUtil::write(pugi::xml_node raiz, std::string_view nodeName, const std::string& value) {
  return escreverTexto(raiz, nodeName, value);
}

pugi::xml_node TXmlUtil::write(pugi::xml_node raiz, std::string_view nodeName, const char* value) {
  // A null pointer writes an empty element.
  return escreverTexto(raiz, nodeName, value ? std::string_view(value) : std::string_view());
}

pugi::xml_node TXmlUtil::write(pugi::xml_node raiz, std::string_view nodeName, std::int32_t value) {
  return escreverTexto(raiz, nodeName, std::to_string(value));
}

pugi::xml_node TXmlUtil::write(pugi::xml_node raiz, std::string_view nodeName, bool value) {
  // "1" and "0" match readBoolean, which takes only 1 as true.
  return escreverTexto(raiz, nodeName, value ? "1" : "0");
}

pugi::xml_node TXmlUtil::write(pugi::xml_node raiz, std::string_view nodeName, THora value) {
  return escreverTexto(raiz, nodeName, horaParaTexto(value));
}

pugi::xml_node TXmlUtil::write(pugi::xml_node raiz, std::string_view nodeName, TDataHora value) {
  return escreverTexto(raiz, nodeName, dataHoraParaTexto(value));
}

pugi::xml_node TXmlUtil::writeCData(pugi::xml_node raiz, std::string_view nodeName, const std::string& value) {
  pugi::xml_node no = novoElemento(raiz, nodeName);
  // The CDATA node is added even for an empty value, and readString accepts it as the element's
  // single text node.
  no.append_child(pugi::node_cdata).set_value(value.c_str());
  return no;
}

}  // namespace velto
