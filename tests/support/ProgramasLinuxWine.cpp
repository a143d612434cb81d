// Linux programs started from the Windows test programs under wine.
#include "support/ProgramasLinuxWine.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/WindowsApi.h"
#include "support/ProcessoTeste.h"
#include "support/TestSupport.h"

namespace velto::test {

namespace fs = std::filesystem;

namespace {

// wine's own conversions between its drive letters and the Linux file system, exported by its kernel32.
using TUnixFileName = char*(CDECL*)(const WCHAR*);
using TDosFileName = WCHAR*(CDECL*)(const char*);

template <typename F>
F wineFunction(const char* name) {
  auto function =
      reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name)));
  if (!function) throw std::runtime_error("Linux programs run only under wine (no " + std::string(name) + ")");
  return function;
}

}  // namespace

std::string unixFileName(const fs::path& path) {
  char* name = wineFunction<TUnixFileName>("wine_get_unix_file_name")(fs::absolute(path).c_str());
  if (!name) throw std::runtime_error("no Linux path for " + path.string());
  std::string result(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

fs::path dosFileName(const std::string& unixName) {
  WCHAR* name = wineFunction<TDosFileName>("wine_get_dos_file_name")(unixName.c_str());
  if (!name) throw std::runtime_error("no wine path for " + unixName);
  fs::path result(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

void startLinuxProgram(const std::string& program, const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a.find_first_of("\"\\") != std::string::npos) throw std::runtime_error("argument not passed as is: " + a);
  // No handle of this program reaches it: a program that outlives a crashed test must not hold the output
  // pipe of whoever runs the tests.
  TProcessoTeste processo({.programa = dosFileName(program), .argumentos = args, .arquivoSaida = "NUL"});
  processo.soltar();
}

int runLinuxShell(const std::string& command, std::string* output) {
  TTempDir tmp;
  const fs::path saida = tmp / "saida";
  const fs::path fim = tmp / "fim";
  writeFile(tmp / "comando.sh", "exec </dev/null >" + shellQuote(unixFileName(saida)) + " 2>&1\n" + command +
                                    "\necho $? >" + shellQuote(unixFileName(tmp / "fim.novo")) + "\nmv " +
                                    shellQuote(unixFileName(tmp / "fim.novo")) + " " + shellQuote(unixFileName(fim)) +
                                    "\n");
  startLinuxProgram("/bin/sh", {unixFileName(tmp / "comando.sh")});
  if (!aguardarAte([&] { return fs::exists(fim); }, std::chrono::minutes(2), std::chrono::milliseconds(10)))
    throw std::runtime_error("the Linux shell did not end: " + command);
  if (output) *output = readFile(saida);
  return std::stoi(readFile(fim));
}

}  // namespace velto::test
