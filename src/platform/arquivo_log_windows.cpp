/*
 * Windows log file access: the open retries a held file every millisecond until the wait ends,
 * then turns its handle into the C runtime descriptor that the other calls here take.
 */
#include "platform/ArquivoLog.h"

#include "platform/WindowsApi.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace velto::platform {

namespace fs = std::filesystem;

int openLogForAppend(const fs::path& file, std::chrono::milliseconds wait) {
  // Others may read the file while a line is written, but not write it.
  const auto limit = std::chrono::steady_clock::now() + wait;
  for (;;) {
    HANDLE h = ::CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_APPEND | _O_BINARY);
      // A failed wrap leaves the handle unowned, so it is closed here.
      if (fd < 0) ::CloseHandle(h);
      return fd;
    }
    const DWORD error = ::GetLastError();
    // Only a sharing violation is retried; any other error, or a passed deadline, fails at once
    // with errno set.
    if (error != ERROR_SHARING_VIOLATION || std::chrono::steady_clock::now() >= limit) {
      errno = errnoOf(error);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::ptrdiff_t writeFd(int fd, const void* data, std::size_t size) {
  // One call writes at most 1 GiB, which fits _write's unsigned count, so a larger size returns a
  // short count.
  return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

int closeFd(int fd) { return ::_close(fd); }

std::int64_t fileSizeOf(int fd) { return ::_lseeki64(fd, 0, SEEK_END); }

bool truncateFd(int fd, std::int64_t size) { return ::_chsize_s(fd, size) == 0; }

}  // namespace velto::platform
