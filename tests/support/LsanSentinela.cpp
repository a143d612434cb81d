// Proves that the leak checking of programs that load the Firebird client still reports our leaks:
// it loads the client as the connection component does, then loses a block of its own. Run with the
// same LeakSanitizer options as those programs; the test passes only when the leak is reported.
#include <dlfcn.h>

#include <cstdio>

namespace {
int* volatile perdido = nullptr;
}

int main() {
  void* cliente = ::dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (cliente == nullptr) {
    std::fprintf(stderr, "libfbclient.so.2: %s\n", ::dlerror());
    return 2;
  }
  perdido = new int[16]{};
  perdido = nullptr;
  return 0;
}
