// Stands in for gbak.exe and 7z.exe in the Windows tests, where the real tools are not installed. The
// test copies this program under either name; its file name says which tool it plays. Controlled, like
// the shell fakes beside it, by environment variables; VELTO_FAKE_GBAK_<X> and VELTO_FAKE_7Z_<X> take
// the place of VELTO_FAKE_<X> for one tool only, so a whole job can drive both tools differently.
//   VELTO_FAKE_REGISTRO  file that receives one argument per line, then "ISC_USER=<value>" and
//                        "ISC_PASSWORD=<value>" (UTF-8)
//   VELTO_FAKE_SAIDA     text printed to standard output (the escapes \n, \r, \t and \\ are read)
//   VELTO_FAKE_CODIGO    exit code (default 0)
//   VELTO_FAKE_ESPERA    seconds to sleep after writing the output file, as a tool that hangs
// gbak writes its output file (the last argument); 7z writes the archive (the first argument after "a"
// that is not a switch), listing the files it was given, and fails like 7z when one of them is missing.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string utf8(const std::wstring& texto) {
  const std::u8string u = fs::path(texto).u8string();
  return std::string(u.begin(), u.end());
}

std::wstring ferramenta;  // "GBAK" or "7Z"

// The tool's own variable first, then the common one.
std::wstring variavel(const std::wstring& nome) {
  for (const std::wstring& completo : {L"VELTO_FAKE_" + ferramenta + L"_" + nome, L"VELTO_FAKE_" + nome}) {
    if (const wchar_t* valor = ::_wgetenv(completo.c_str())) return valor;
  }
  return L"";
}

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring nome = fs::path(argv[0]).stem().wstring();
  for (auto& c : nome) c = static_cast<wchar_t>(std::towupper(c));
  ferramenta = nome;
  std::vector<std::wstring> argumentos(argv + 1, argv + argc);

  if (const std::wstring registro = variavel(L"REGISTRO"); !registro.empty()) {
    std::string linhas;
    for (const auto& a : argumentos) linhas += utf8(a) + "\n";
    const wchar_t* usuario = ::_wgetenv(L"ISC_USER");
    linhas += "ISC_USER=" + utf8(usuario ? usuario : L"") + "\n";
    const wchar_t* senha = ::_wgetenv(L"ISC_PASSWORD");
    linhas += "ISC_PASSWORD=" + utf8(senha ? senha : L"") + "\n";
    gravar(fs::path(registro), linhas);
  }

  int codigo = std::wcstol(variavel(L"CODIGO").c_str(), nullptr, 10);
  std::string saida;
  if (ferramenta == L"7Z") {
    std::size_t i = 0;
    while (i < argumentos.size() && argumentos[i] != L"a") ++i;
    while (++i < argumentos.size() && argumentos[i].starts_with(L"-")) {
    }
    if (i < argumentos.size()) {
      std::string lista;
      for (std::size_t j = i + 1; j < argumentos.size(); ++j) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::path(argumentos[j]), ec)) {
          saida += "WARNING: The system cannot find the file specified.\n" + utf8(argumentos[j]) + "\n";
          if (codigo == 0) codigo = 1;
          continue;
        }
        lista += utf8(fs::path(argumentos[j]).filename().wstring()) + "\n";
      }
      gravar(fs::path(argumentos[i]), lista);
    }
  } else if (!argumentos.empty()) {
    gravar(fs::path(argumentos.back()), "conteudo falso\n");
  }

  if (const int espera = std::wcstol(variavel(L"ESPERA").c_str(), nullptr, 10); espera > 0)
    std::this_thread::sleep_for(std::chrono::seconds(espera));

  const std::wstring texto = variavel(L"SAIDA");
  if (!texto.empty()) saida += comEscapes(utf8(texto));
  else saida += ferramenta == L"7Z" ? "Everything is Ok\n" : "gbak:closing file, committing, and finishing.\n";
  std::fwrite(saida.data(), 1, saida.size(), stdout);
  std::fflush(stdout);
  return codigo;
}
