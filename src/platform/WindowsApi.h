#pragma once
// The one header that includes <windows.h>, for the Windows sources of the platform layer and of the
// Win32 e-mail dialog; the rest of the program sees the platform layer's topic headers. Also the
// conversions between our UTF-8 and the UTF-16 of the wide APIs, and what the Windows sources share.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace velto::platform {

// Invalid UTF-8 becomes U+FFFD; unpaired surrogates likewise on the way back.
std::wstring utf16FromUtf8(std::string_view utf8);
std::string utf8FromUtf16(std::wstring_view utf16);

// The system's message for an error code, in UTF-8, without its closing full stop: in the user's language,
// or in `language` when given. A message's inserts ("%1 is not a valid Win32 application") become
// `insercao`, the file or program the failure was about, or "o arquivo" when none is given.
std::string systemMessage(DWORD code, LANGID language = 0, std::string_view insercao = {});

// The calling thread's last error as an error code, its message in UTF-8.
const std::error_category& systemCategory();
inline std::error_code lastError() { return {static_cast<int>(::GetLastError()), systemCategory()}; }

// A handle closed when it goes out of scope.
class THandle {
 public:
  explicit THandle(HANDLE h = INVALID_HANDLE_VALUE) : FHandle(h) {}
  ~THandle() { reset(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE get() const { return FHandle; }
  bool valid() const { return FHandle != INVALID_HANDLE_VALUE && FHandle != nullptr; }
  HANDLE release() { return std::exchange(FHandle, INVALID_HANDLE_VALUE); }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (valid()) ::CloseHandle(FHandle);
    FHandle = h;
  }

 private:
  HANDLE FHandle;
};

// errno for the C-runtime style calls of the log file.
inline int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

// Sixteen random hexadecimal digits, for the names of new files and folders.
std::string randomSuffix();

// A handle of the service control manager or of a service, closed with it.
struct TScHandle {
  SC_HANDLE h;
  explicit TScHandle(SC_HANDLE handle) : h(handle) {}
  ~TScHandle() {
    if (h) ::CloseServiceHandle(h);
  }
  TScHandle(const TScHandle&) = delete;
  TScHandle& operator=(const TScHandle&) = delete;
};

// Gives `file` the access list of `model`, and its owner and group where this process may set them.
void copySecurityDescriptor(const std::filesystem::path& model, const std::filesystem::path& file, std::error_code& ec);

}  // namespace velto::platform
