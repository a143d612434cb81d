// Stands in for gbak, 7z and isql where the real tool cannot show a fault (exit code 0 with a failure
// text, a tool that hangs, a failing archiver) or is not installed (Windows). The tests copy this program
// into a folder under the tool's name (support/FerramentaFalsa.h); its file name says which tool it plays,
// and the file "<name>.controle" beside it steers that copy alone, one "NAME=value" a line:
//   REGISTRO  file that receives one argument per line, then "ISC_USER=<value>" and "ISC_PASSWORD=<value>"
//   SAIDA     text printed to standard output (the escapes \n, \r, \t and \\ are read)
//   CODIGO    exit code (default 0)
//   ESPERA    seconds to sleep after writing the output file, as a tool that hangs
// gbak writes its output file (the last argument); 7z writes the archive (the first argument after "a"
// that is not a switch), listing the files it was given, and fails like 7z when one of them is missing.

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Processos.h"
#include "platform/TextoSistema.h"
#include "support/FerramentaFalsa.h"

namespace fs = std::filesystem;
using velto::platform::pathFromUtf8;
using velto::platform::utf8FromPath;

namespace {

std::string comEscapes(const std::string& texto) {
  std::string r;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] != '\\' || i + 1 == texto.size()) {
      r += texto[i];
      continue;
    }
    switch (texto[++i]) {
      case 'n': r += '\n'; break;
      case 'r': r += '\r'; break;
      case 't': r += '\t'; break;
      case '\\': r += '\\'; break;
      default: r += '\\'; r += texto[i];
    }
  }
  return r;
}

bool gravar(const fs::path& arquivo, const std::string& conteudo) {
  std::ofstream saida(arquivo, std::ios::binary | std::ios::trunc);
  saida << conteudo;
  return static_cast<bool>(saida);
}

// The controls of this copy; none when the file is missing.
std::map<std::string, std::string> controles(const fs::path& executavel) {
  std::map<std::string, std::string> r;
  fs::path arquivo = executavel;
  arquivo.replace_extension(".controle");
  std::ifstream in(arquivo, std::ios::binary);
  std::string linha;
  while (std::getline(in, linha)) {
    const auto igual = linha.find('=');
    if (igual != std::string::npos) r[linha.substr(0, igual)] = linha.substr(igual + 1);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> argumentos = velto::platform::commandLineArguments(argc, argv);
  // A copy of its own in the folder of the test that steers it.
  const fs::path executavel = velto::platform::executablePath();
  std::string ferramenta = utf8FromPath(executavel.stem());
  for (auto& c : ferramenta) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto controle = controles(executavel);

  if (const std::string registro = controle["REGISTRO"]; !registro.empty()) {
    std::string linhas;
    for (const auto& a : argumentos) linhas += a + "\n";
    linhas += "ISC_USER=" + velto::test::variavelAmbienteFalsa("ISC_USER") + "\n";
    linhas += "ISC_PASSWORD=" + velto::test::variavelAmbienteFalsa("ISC_PASSWORD") + "\n";
    gravar(pathFromUtf8(registro), linhas);
  }

  int codigo = std::atoi(controle["CODIGO"].c_str());
  std::string saida;
  if (ferramenta == "7Z") {
    std::size_t i = 0;
    while (i < argumentos.size() && argumentos[i] != "a") ++i;
    while (++i < argumentos.size() && argumentos[i].starts_with("-")) {
    }
    if (i < argumentos.size()) {
      std::string lista;
      for (std::size_t j = i + 1; j < argumentos.size(); ++j) {
        std::error_code ec;
        if (!fs::is_regular_file(pathFromUtf8(argumentos[j]), ec)) {
          saida += "WARNING: The system cannot find the file specified.\n" + argumentos[j] + "\n";
          if (codigo == 0) codigo = 1;
          continue;
        }
        lista += utf8FromPath(pathFromUtf8(argumentos[j]).filename()) + "\n";
      }
      gravar(pathFromUtf8(argumentos[i]), lista);
    }
  } else if (ferramenta == "GBAK" && !argumentos.empty()) {
    gravar(pathFromUtf8(argumentos.back()), "conteudo falso\n");
  }

  if (const int espera = std::atoi(controle["ESPERA"].c_str()); espera > 0)
    std::this_thread::sleep_for(std::chrono::seconds(espera));

  const std::string texto = controle["SAIDA"];
  if (!texto.empty()) saida += comEscapes(texto);
  else if (ferramenta == "7Z") saida += "Everything is Ok\n";
  else if (ferramenta == "GBAK") saida += "gbak:closing file, committing, and finishing.\n";
  std::fwrite(saida.data(), 1, saida.size(), stdout);
  std::fflush(stdout);
  return codigo;
}
