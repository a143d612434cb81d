/*
 * Installs a fake command-line tool for tests by copying the ferramenta_falsa executable into a
 * folder under the wanted program name, then writing a control file beside it. The control file
 * holds SAIDA, CODIGO, REGISTRO and ESPERA lines, and controlar can rewrite it at any time.
 */
#include "support/FerramentaFalsa.h"

#include "platform/Processos.h"
#include "platform/TextoSistema.h"
#include "support/TestSupport.h"

namespace velto::test {

namespace fs = std::filesystem;

namespace {

// The control file holds one line a value: line breaks and backslashes travel as the escapes the fake reads.
std::string comoEscapes(const std::string& texto) {
  std::string r;
  for (char c : texto) {
    // Doubling the backslash keeps a literal backslash-n in the text apart from an escaped line
    // break, so "a\nb" with a real break becomes a\\nb on one line.
    switch (c) {
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\t': r += "\\t"; break;
      case '\\': r += "\\\\"; break;
      default: r += c;
    }
  }
  return r;
}

}  // namespace

TFerramentaFalsa::TFerramentaFalsa(const fs::path& pasta, const std::string& nome,
                                   const TControlesFerramenta& controles) {
  fs::create_directories(pasta);
  FCaminho = pasta / platform::pathFromUtf8(platform::programFileName(nome));
  // overwrite_existing lets a new fake with the same name in the same folder replace the old copy.
  fs::copy_file(platform::executableDir() / platform::pathFromUtf8(platform::programFileName("ferramenta_falsa")),
                FCaminho, fs::copy_options::overwrite_existing);
  controlar(controles);
}

std::string TFerramentaFalsa::caminhoUtf8() const { return platform::utf8FromPath(FCaminho); }

void TFerramentaFalsa::controlar(const TControlesFerramenta& c) const {
  fs::path arquivo = FCaminho;
  // The control file shares the program's stem, so "tool.exe" is paired with "tool.controle".
  arquivo.replace_extension(".controle");
  writeFile(arquivo, "SAIDA=" + comoEscapes(c.saida) + "\nCODIGO=" + std::to_string(c.codigo) +
                         "\nREGISTRO=" + c.registro + "\nESPERA=" + std::to_string(c.espera) + "\n");
}

}  // namespace velto::test
