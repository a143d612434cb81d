#include "platform/ArquivoLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/PosixApi.h"

namespace velto::platform {

int openLogForAppend(const std::filesystem::path& file, std::chrono::milliseconds wait) {
  // Non-blocking: a FIFO in its place would hold the open until some reader came, and every line with it.
  Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
  if (fd.get() < 0) return -1;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  const auto limit = std::chrono::steady_clock::now() + wait;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // A file system without flock: the line is still written, unlocked.
    if (errno != EWOULDBLOCK) break;
    if (std::chrono::steady_clock::now() >= limit) {
      const int err = errno;
      fd.reset();
      errno = err;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return fd.release();
}

std::ptrdiff_t writeFd(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

int closeFd(int fd) { return ::close(fd); }

std::int64_t fileSizeOf(int fd) { return ::lseek(fd, 0, SEEK_END); }

bool truncateFd(int fd, std::int64_t size) { return ::ftruncate(fd, size) == 0; }

}  // namespace velto::platform
