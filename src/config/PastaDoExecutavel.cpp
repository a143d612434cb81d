// Leaf function: where the running executable lies differs per OS.
#include "config/ConfigDefaults.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <system_error>

namespace velto {

std::filesystem::path pastaDoExecutavel() {
  static const std::filesystem::path pasta = [] {
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    std::filesystem::path exe(buffer);
#else
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe = std::filesystem::current_path() / "x";
#endif
    // A trailing separator, so that "folder / name" and "folder + name" agree.
    return exe.parent_path() / "";
  }();
  return pasta;
}

}  // namespace velto
