/*
 * Tests the TXmlUtil readers and writers against tables of input text paired with expected values
 * or errors. Documento wraps each input as the inner XML of a <v> element under the root <r>, so
 * every case reads the same child name from that root. dataHora builds the expected timestamps.
 * Readers are checked for parsing, for their defaults on a missing element or null node, and for
 * EXmlError when the element holds more than a value. Writers are checked for the text they emit,
 * for appending after existing children, and for surviving a save-and-reload round trip.
 */
#include <gtest/gtest.h>

#include "config/ConfigError.h"
#include "config/XmlUtil.h"

using namespace velto;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// A document whose root holds <v> with the given inner XML.
class Documento {
 public:
  // parse_ws_pcdata_single keeps a whitespace-only text node when it is the element's only child,
  // so cases such as "   " reach the reader as text rather than as an empty element. A load
  // failure is non-fatal and prints the XML, so the remaining cases still run.
  explicit Documento(const std::string& interno) {
    const std::string xml = "<r><v>" + interno + "</v></r>";
    EXPECT_TRUE(FDoc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata_single)) << xml;
  }
  // Returns <r>, not <v>, because the readers take the parent node plus the child name "v".
  pugi::xml_node raiz() const { return FDoc.document_element(); }

 private:
  // Owns every node, so a node returned by raiz() is valid only while its Documento lives; a
  // temporary lasts until the end of the full expression that uses it.
  pugi::xml_document FDoc;
};

// Month and day are unsigned, as std::chrono requires; the time of day is added to local midnight
// of that date.
TDataHora dataHora(int a, unsigned m, unsigned d, milliseconds hora = 0ms) {
  return TDataHora{local_days{year{a} / month{m} / day{d}}} + hora;
}

}  // namespace

// Decimal takes an optional sign and leading spaces only. Hex takes a $, 0x or x prefix and fills
// 32 bits, so $FFFFFFFF wraps to -1. Decimal values outside int32, trailing or embedded spaces,
// tabs, exponents and bare prefixes all give 0.
TEST(XmlUtil, ReadIntegerAcceptsDecimalAndHexOrGivesZero) {
  struct Caso {
    std::string texto;
    std::int32_t esperado;
  };
  // A grid laid out by hand: the style would put each entry on a line of its own.
  // clang-format off
  const Caso casos[] = {
      {"42", 42},           {" 42", 42},           {"   -7", -7},        {"+5", 5},
      {"007", 7},           {"$2A", 42},           {"$2a", 42},         {"0x1F", 31},
      {"0X1f", 31},         {"x10", 16},           {"X10", 16},         {"-$10", -16},
      {"$FFFFFFFF", -1},    {"$7FFFFFFF", 2147483647},                  {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},            {"2147483648", 0},   {"-2147483649", 0},
      {"99999999999999999999", 0},                 {"$100000000", 0},   {"42x", 0},
      {"42 ", 0},           {"\t42", 0},           {"4 2", 0},          {"", 0},
      {"$", 0},             {"0x", 0},             {"-", 0},            {"+", 0},
      {"1e3", 0},           {"1.0", 0},            {"--1", 0},          {"$G", 0},
  };
  // clang-format on
  for (const Caso& c : casos) {
    // Each text is checked both on the raw converter and through readInteger on an element, so the
    // two paths must agree.
    EXPECT_EQ(TXmlUtil::textoParaInteiro(c.texto), c.esperado) << "[" << c.texto << "]";
    Documento d(c.texto);
    EXPECT_EQ(TXmlUtil::readInteger(d.raiz(), "v"), c.esperado) << "[" << c.texto << "]";
  }
}

// True only when the text converts to exactly 1 under the integer rules: "$11" is 17 and "1 "
// converts to 0 because of the trailing space, so both are false.
TEST(XmlUtil, ReadBooleanIsTrueExactlyForTheIntegerOne) {
  for (const char* verdadeiro : {"1", "+1", "01", "$1", "0x1", " 1", "x1"}) {
    Documento d(verdadeiro);
    EXPECT_TRUE(TXmlUtil::readBoolean(d.raiz(), "v")) << verdadeiro;
  }
  for (const char* falso : {"0", "2", "-1", "true", "", "1 ", "sim", "$11"}) {
    Documento d(falso);
    EXPECT_FALSE(TXmlUtil::readBoolean(d.raiz(), "v")) << falso;
  }
}

// Surrounding whitespace, including tabs and CR/LF, is trimmed, and blank text gives 0. Fractions
// are truncated to milliseconds, so ".1239" gives 123ms. With AM/PM, 12 AM maps to 0h and 12 PM
// stays 12h.
TEST(XmlUtil, ReadHoraCompletesFiveCharactersAndParsesTimesOfDay) {
  struct Caso {
    std::string texto;
    milliseconds esperado;
  };
  const Caso casos[] = {
      {"7:05", 7h + 5min},
      {"07:05", 7h + 5min},
      {" 07:05:30 ", 7h + 5min + 30s},
      {"\t07:05:30\r\n", 7h + 5min + 30s},
      {"", 0ms},
      {"   ", 0ms},
      {"7", 7h},
      {"23:59:59", 23h + 59min + 59s},
      {"0:0:00", 0ms},
      {"07:5:3", 7h + 5min + 3s},
      {"07:30:00.5", 7h + 30min + 500ms},
      {"07:30:00.1239", 7h + 30min + 123ms},
      {"7:30 PM", 19h + 30min},
      {"7:30pm", 19h + 30min},
      {"12:00 AM", 0ms},
      {"12:00:01 PM", 12h + 1s},
  };
  for (const Caso& c : casos) {
    Documento d(c.texto);
    EXPECT_EQ(TXmlUtil::readHora(d.raiz(), "v"), c.esperado) << "[" << c.texto << "]";
  }
}

// Out-of-range fields, a stray separator, an hour outside 1-12 with AM/PM, or leftover text must
// each throw EConvertError rather than yield a value.
TEST(XmlUtil, ReadHoraFailsWithAConversionErrorNamingTheText) {
  // "12 AM" and "7:5:3" have five characters and get ":00", which no longer parses.
  for (const char* ruim : {"24:00", "7h30", "07:60", "07:05:60", "-1:00", "13:00 PM", "0:00 AM", "12 AM", "7:5:3",
                           "07:", ":30", "07:30:", "07:30:00.", "07:30 XM", "abc", "07:30:00 0"}) {
    Documento d(ruim);
    try {
      TXmlUtil::readHora(d.raiz(), "v");
      ADD_FAILURE() << ruim << " parsed";
    } catch (const EConvertError& e) {
      // The message must contain the original text so that a bad configuration value can be found.
      EXPECT_NE(std::string(e.what()).find(ruim), std::string::npos) << e.what();
    }
  }
}

// The time is read only after a T; a space-separated time is dropped. A zone offset or fraction
// after the seconds is ignored. A prefix that is not a yyyy-mm-dd date, like "xx" or "24/07/2017",
// leaves the date at kDataHoraZero instead of failing.
TEST(XmlUtil, ReadDataHoraTakesTheDateAtTheStartAndTheTimeAfterAnyT) {
  struct Caso {
    std::string texto;
    TDataHora esperado;
  };
  const Caso casos[] = {
      {"2017-07-24", dataHora(2017, 7, 24)},
      {"2017-07-24T15:30:00", dataHora(2017, 7, 24, 15h + 30min)},
      {"2017-07-24T15:30:00.000-03:00", dataHora(2017, 7, 24, 15h + 30min)},
      {"T15:30:00", kDataHoraZero + 15h + 30min},
      {"xxT15:30:00Z", kDataHoraZero + 15h + 30min},
      {"2017-07-24 15:30:00", dataHora(2017, 7, 24)},
      {"24/07/2017", kDataHoraZero},
      {"", kDataHoraZero},
      {"  2000-02-29  ", dataHora(2000, 2, 29)},
  };
  for (const Caso& c : casos) {
    Documento d(c.texto);
    EXPECT_EQ(TXmlUtil::readDataHora(d.raiz(), "v"), c.esperado) << "[" << c.texto << "]";
  }
  // The zero timestamp is midnight of 1899-12-30, so "T15:30:00" means that day at 15:30.
  EXPECT_EQ(kDataHoraZero, dataHora(1899, 12, 30));
  // Unlike an unrecognised date shape, a yyyy-mm-dd date or a time with an impossible field
  // throws.
  for (const char* ruim :
       {"2017-13-01", "2017-02-30", "2017-00-10", "0000-01-01", "2017-07-24T25:00:00", "2017-07-24T10:61:00"}) {
    Documento d(ruim);
    try {
      TXmlUtil::readDataHora(d.raiz(), "v");
      ADD_FAILURE() << ruim << " parsed";
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string(e.what()).find(ruim), std::string::npos) << e.what();
    }
  }
}

// A missing child and a null parent both give each reader's default rather than an error.
TEST(XmlUtil, MissingElementGivesEachReadersDefault) {
  Documento d("1");
  EXPECT_EQ(TXmlUtil::readString(d.raiz(), "falta"), "");
  EXPECT_EQ(TXmlUtil::readInteger(d.raiz(), "falta"), 0);
  EXPECT_FALSE(TXmlUtil::readBoolean(d.raiz(), "falta"));
  EXPECT_EQ(TXmlUtil::readHora(d.raiz(), "falta"), 0ms);
  EXPECT_EQ(TXmlUtil::readDataHora(d.raiz(), "falta"), kDataHoraZero);
  EXPECT_EQ(TXmlUtil::readString(d.raiz(), "V"), "");  // names are case-sensitive
  EXPECT_EQ(TXmlUtil::readString(pugi::xml_node{}), "");
  EXPECT_EQ(TXmlUtil::readInteger(pugi::xml_node{}, "v"), 0);
}

// Text is returned untrimmed with entities decoded, and a lone CDATA section counts as a value.
TEST(XmlUtil, ReadStringKeepsTheTextAndRejectsElementsThatAreNoValue) {
  EXPECT_EQ(TXmlUtil::readString(Documento("  a b  ").raiz(), "v"), "  a b  ");
  EXPECT_EQ(TXmlUtil::readString(Documento("   ").raiz(), "v"), "   ");
  EXPECT_EQ(TXmlUtil::readString(Documento("a&lt;b&amp;").raiz(), "v"), "a<b&");
  EXPECT_EQ(TXmlUtil::readString(Documento("<![CDATA[<x>]]>").raiz(), "v"), "<x>");
  EXPECT_EQ(TXmlUtil::readString(Documento("").raiz(), "v"), "");

  // Any child element, or text mixed with CDATA, makes every reader throw EXmlError.
  for (const char* naoValor : {"<x/>", "a<x/>", "<x>1</x>", "a<![CDATA[b]]>"}) {
    Documento d(naoValor);
    EXPECT_THROW(TXmlUtil::readString(d.raiz(), "v"), EXmlError) << naoValor;
    EXPECT_THROW(TXmlUtil::readInteger(d.raiz(), "v"), EXmlError) << naoValor;
    EXPECT_THROW(TXmlUtil::readBoolean(d.raiz(), "v"), EXmlError) << naoValor;
    EXPECT_THROW(TXmlUtil::readHora(d.raiz(), "v"), EXmlError) << naoValor;
    EXPECT_THROW(TXmlUtil::readDataHora(d.raiz(), "v"), EXmlError) << naoValor;
  }
}

// Times print as hh:mm:ss, dropping milliseconds and wrapping past 24h (25h gives 01:00:00). A
// date at exactly midnight prints without a time, but any other time, even 500ms, adds T and the
// truncated hh:mm:ss.
TEST(XmlUtil, WritersAppendOneElementWithTheTextForm) {
  pugi::xml_document doc;
  pugi::xml_node r = doc.append_child("r");
  r.append_child("antes");
  struct Caso {
    pugi::xml_node no;
    std::string texto;
  };
  const Caso casos[] = {
      {TXmlUtil::write(r, "s", std::string("a<b> & \"c\"")), "a<b> & \"c\""},
      {TXmlUtil::write(r, "lit", "texto"), "texto"},
      {TXmlUtil::write(r, "vazio", std::string()), ""},
      {TXmlUtil::write(r, "i", std::int32_t{-5}), "-5"},
      {TXmlUtil::write(r, "min", std::int32_t{-2147483647 - 1}), "-2147483648"},
      {TXmlUtil::write(r, "t", true), "1"},
      {TXmlUtil::write(r, "f", false), "0"},
      {TXmlUtil::write(r, "h", THora{7h + 30min}), "07:30:00"},
      {TXmlUtil::write(r, "hms", THora{7h + 30min + 59s + 999ms}), "07:30:59"},
      {TXmlUtil::write(r, "h0", THora{0ms}), "00:00:00"},
      {TXmlUtil::write(r, "h25", THora{25h}), "01:00:00"},
      {TXmlUtil::write(r, "d", dataHora(2017, 7, 24)), "2017-07-24"},
      {TXmlUtil::write(r, "dh", dataHora(2017, 7, 24, 15h + 30min)), "2017-07-24T15:30:00"},
      {TXmlUtil::write(r, "dms", dataHora(2017, 7, 24, 500ms)), "2017-07-24T00:00:00"},
      {TXmlUtil::write(r, "d0", kDataHoraZero), "1899-12-30"},
  };
  for (const Caso& c : casos) {
    // Each writer returns the new child of r, and the one-argument readString reads that node's
    // own text.
    EXPECT_EQ(c.no.parent(), r);
    EXPECT_EQ(TXmlUtil::readString(c.no), c.texto) << c.no.name();
  }
  // New elements go after the existing child "antes", in call order.
  EXPECT_STREQ(r.first_child().name(), "antes");
  EXPECT_STREQ(r.last_child().name(), "d0");

  // The value contains "]]>", yet first_child equals last_child, so it is stored as a single CDATA
  // node that reads back unchanged.
  const pugi::xml_node cdata = TXmlUtil::writeCData(r, "c", "<x>]]>y");
  EXPECT_EQ(cdata.first_child().type(), pugi::node_cdata);
  EXPECT_EQ(cdata.first_child(), cdata.last_child());
  EXPECT_EQ(TXmlUtil::readString(cdata), "<x>]]>y");
}

TEST(XmlUtil, WrittenValuesReadBack) {
  pugi::xml_document doc;
  pugi::xml_node r = doc.append_child("r");
  TXmlUtil::write(r, "i", std::int32_t{-123456});
  TXmlUtil::write(r, "b", true);
  TXmlUtil::write(r, "h", THora{23h + 59min + 59s});
  TXmlUtil::write(r, "dh", dataHora(2024, 2, 29, 6h + 7min + 8s));
  TXmlUtil::writeCData(r, "c", "a<b");

  // Serialising and reparsing makes escaping and CDATA pass through real XML text rather than
  // in-memory nodes.
  std::ostringstream s;
  doc.save(s);
  pugi::xml_document lido;
  ASSERT_TRUE(lido.load_string(s.str().c_str()));
  const pugi::xml_node l = lido.document_element();
  EXPECT_EQ(TXmlUtil::readInteger(l, "i"), -123456);
  EXPECT_TRUE(TXmlUtil::readBoolean(l, "b"));
  EXPECT_EQ(TXmlUtil::readHora(l, "h"), 23h + 59min + 59s);
  EXPECT_EQ(TXmlUtil::readDataHora(l, "dh"), dataHora(2024, 2, 29, 6h + 7min + 8s));
  EXPECT_EQ(TXmlUtil::readString(l, "c"), "a<b");
}
