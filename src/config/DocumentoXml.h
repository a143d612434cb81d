#pragma once
// The bytes of an XML file turned into a pugixml document, refusing what is not well-formed XML 1.0.
// pugixml is lenient by design: a bare "&", an unknown entity or "--" inside a comment load without a
// word, and an encoding named in the declaration is not applied. So expat, a conforming parser, reads the
// file first, in its declared encoding, and passes its text on as UTF-8 to pugixml: a damaged file fails
// instead of loading values that no other reader of the file would see.

#include <filesystem>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace velto {

class TDocumentoXml {
 public:
  TDocumentoXml() = delete;

  // Decodes `dados` as its byte-order mark or its declaration says (UTF-8 without either; UTF-16 with its
  // mark; UTF-8, ISO-8859-1, US-ASCII or any single-byte encoding the system converts when declared) into
  // UTF-8, checks that the text is well-formed and parses it into `doc`: whitespace-only text between
  // elements dropped, no DTD processed, no entity other than the five predefined ones accepted. Throws EXmlError
  // "Arquivo de configuração <arquivo> inválido: <motivo> (linha L, coluna C, posição P)" for the first
  // problem found; the column counts characters, the position is the byte offset in the file.
  static void carregar(pugi::xml_document& doc, std::string_view dados, const std::filesystem::path& arquivo);

  // Throws the same EXmlError for a file refused as a whole, without a place in it.
  [[noreturn]] static void arquivoInvalido(const std::filesystem::path& arquivo, const std::string& motivo);
};

}  // namespace velto
