#include "platform/Bibliotecas.h"

#include "platform/TextoSistema.h"
#include "platform/WindowsApi.h"

namespace velto::platform {

namespace fs = std::filesystem;

std::string firebirdClientLibrary() { return "FBCLIENT.DLL"; }

void* loadSharedLibrary(const std::string& name, std::string& error) {
  HMODULE h = ::LoadLibraryW(utf16FromUtf8(name).c_str());
  if (!h) {
    const DWORD codigo = ::GetLastError();
    error = systemMessage(codigo, 0, name) + " (código de erro " + std::to_string(codigo) + ")";
  }
  return reinterpret_cast<void*>(h);
}

void* sharedLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

// The client stays loaded for the life of the process: its own threads may still be running.
void releaseSharedLibrary(void*) {}

void withUtf8FileNames(const std::function<void()>& action) { action(); }

std::vector<std::pair<std::string, std::string>> firebirdToolEnvironment() { return {}; }
namespace {

// The word size of a library image mapped as plain data (LoadLibraryEx with LOAD_LIBRARY_AS_DATAFILE):
// "32 bits", "64 bits", or empty when its headers do not say.
std::string wordSizeOf(HMODULE dataFile) {
  // The handle of a data file is its mapped base with the low bits set.
  const auto* base = reinterpret_cast<const unsigned char*>(reinterpret_cast<std::uintptr_t>(dataFile) &
                                                            ~static_cast<std::uintptr_t>(3));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 || dos->e_lfanew > 4096) return "";
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return "";
  switch (nt->FileHeader.Machine) {
    case IMAGE_FILE_MACHINE_I386: return "32 bits";
    case IMAGE_FILE_MACHINE_AMD64: return "64 bits";
    default: return "";
  }
}

}  // namespace

TLibraryProbe probeSharedLibrary(const std::string& name) {
  TLibraryProbe probe;
  const std::wstring wide = utf16FromUtf8(name);
  if (HMODULE h = ::LoadLibraryW(wide.c_str())) {
    probe.result = TLibraryLoad::loaded;
    std::wstring file(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(h, file.data(), static_cast<DWORD>(file.size()));
    if (n > 0 && n < file.size()) probe.file = fs::path(file.substr(0, n));
    return probe;
  }
  const DWORD error = ::GetLastError();
  probe.detail = systemMessage(error, 0, name) + " (código de erro " + std::to_string(error) + ")";
  // Found as a file of any kind? Then the failure is the file's, or that of a library it needs.
  HMODULE data = ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!data) {
    if (error == ERROR_MOD_NOT_FOUND) probe.result = TLibraryLoad::missing;
    return probe;
  }
  const std::string wordSize = wordSizeOf(data);
  ::FreeLibrary(data);
  if (error == ERROR_BAD_EXE_FORMAT && !wordSize.empty() && wordSize != "64 bits") {
    probe.result = TLibraryLoad::wrongArchitecture;
    probe.detail = "a biblioteca encontrada é de " + wordSize + "; " + probe.detail;
  } else if (error == ERROR_MOD_NOT_FOUND) {
    probe.detail = "falta uma DLL de que ela depende (como msvcr*.dll, msvcp*.dll ou vcruntime*.dll); " + probe.detail;
  }
  return probe;
}

}  // namespace velto::platform
