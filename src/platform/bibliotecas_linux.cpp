#include "platform/Bibliotecas.h"

#include <dlfcn.h>
#include <link.h>
#include <locale.h>

namespace velto::platform {

std::string firebirdClientLibrary() { return "libfbclient.so.2"; }

void* loadSharedLibrary(const std::string& name, std::string& error) {
  // NODELETE: the client runs threads and exit handlers of its own, which must never lose their code.
  void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!h) {
    const char* e = ::dlerror();
    error = e ? e : "motivo desconhecido";
  }
  return h;
}

void* sharedLibrarySymbol(void* library, const char* name) { return ::dlsym(library, name); }

TLibraryProbe probeSharedLibrary(const std::string& name) {
  TLibraryProbe probe;
  std::string error;
  void* h = loadSharedLibrary(name, error);
  if (h) {
    probe.result = TLibraryLoad::loaded;
    link_map* map = nullptr;
    if (::dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) probe.file = map->l_name;
    return probe;
  }
  probe.detail = error;
  // The loader names the file it could not open first: the library itself, or one it depends on.
  if (error.rfind(name + ": cannot open shared object file", 0) == 0) probe.result = TLibraryLoad::missing;
  else if (error.find("wrong ELF class") != std::string::npos) probe.result = TLibraryLoad::wrongArchitecture;
  return probe;
}

void releaseSharedLibrary(void* library) { ::dlclose(library); }  // only drops the reference (NODELETE)

std::vector<std::pair<std::string, std::string>> firebirdToolEnvironment() { return {{"LC_ALL", "C.UTF-8"}}; }

void withUtf8FileNames(const std::function<void()>& action) {
  // Built into the C library since glibc 2.35: no locale files needed. Made once, never freed.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!utf8) {
    action();  // the library then says which name it cannot read
    return;
  }
  const locale_t anterior = ::uselocale(utf8);
  struct TRestaura {
    locale_t l;
    ~TRestaura() { ::uselocale(l); }
  } restaura{anterior};
  action();
}

}  // namespace velto::platform
