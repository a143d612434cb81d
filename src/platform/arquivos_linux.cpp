#include "platform/Arquivos.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/PosixApi.h"

namespace velto::platform {

std::filesystem::path temporaryDir() { return std::filesystem::temp_directory_path(); }

std::chrono::system_clock::time_point fileCreationTime(const std::filesystem::path& file, std::error_code& ec) {
  ec.clear();
  struct statx stx {};
  if (::statx(AT_FDCWD, file.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &stx) != 0) {
    ec.assign(errno, errnoCategory());
    return {};
  }
  const struct statx_timestamp& ts = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime : stx.stx_mtime;
  return std::chrono::system_clock::time_point{std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec})};
}

void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  ec.clear();
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) {
    ec.assign(errno, errnoCategory());
    return;
  }
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing target just the same.
  if (::link(from.c_str(), to.c_str()) != 0) {
    ec.assign(errno, errnoCategory());
    return;
  }
  ::unlink(from.c_str());
}

struct TNewFile::TImpl {
  Fd fd;
};

TNewFile::TNewFile(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}
TNewFile::~TNewFile() = default;

std::unique_ptr<TNewFile> TNewFile::create(const std::filesystem::path& file, std::error_code& ec) {
  ec.clear();
  auto impl = std::make_unique<TImpl>();
  impl->fd.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (impl->fd.get() < 0) {
    ec.assign(errno, errnoCategory());
    return nullptr;
  }
  return std::unique_ptr<TNewFile>(new TNewFile(std::move(impl)));
}

bool TNewFile::write(const void* data, std::size_t size, std::error_code& ec) {
  ec.clear();
  if (writeAll(FImpl->fd.get(), data, size)) return true;
  ec.assign(errno, errnoCategory());
  return false;
}

bool TNewFile::restart(std::error_code& ec) {
  ec.clear();
  if (::ftruncate(FImpl->fd.get(), 0) == 0 && ::lseek(FImpl->fd.get(), 0, SEEK_SET) == 0) return true;
  ec.assign(errno, errnoCategory());
  return false;
}

void TNewFile::sync(std::error_code& ec) {
  ec.clear();
  if (::fsync(FImpl->fd.get()) != 0) ec.assign(errno, errnoCategory());
}

bool TNewFile::isAt(const std::filesystem::path& file) const {
  struct stat aberto {};
  struct stat noNome {};
  return ::fstat(FImpl->fd.get(), &aberto) == 0 && ::lstat(file.c_str(), &noNome) == 0 && S_ISREG(noNome.st_mode) &&
         aberto.st_dev == noNome.st_dev && aberto.st_ino == noNome.st_ino;
}

void removeFile(const std::filesystem::path& file, std::error_code& ec) {
  ec.clear();
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) ec.assign(errno, std::system_category());
}

bool isFileInUse(const std::error_code& ec) {
  return ec == std::errc::device_or_resource_busy || ec == std::errc::text_file_busy;
}

std::optional<TFileVersion> fileVersion(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  TFileVersion v;
  v.modifiedNs = ns(st.st_mtim);
  v.changedNs = ns(st.st_ctim);
  v.size = static_cast<std::uintmax_t>(st.st_size);
  v.device = static_cast<std::uintmax_t>(st.st_dev);
  v.inode = static_cast<std::uintmax_t>(st.st_ino);
  return v;
}

namespace {

// Opens `file` for reading without blocking (a FIFO without a writer opens at once) and without becoming a
// controlling terminal; `type` is that of the opened file. -1 with ec set on failure; the caller closes it.
int openForReading(const std::filesystem::path& file, std::filesystem::file_type& type, struct stat& st,
                   std::error_code& ec) {
  ec.clear();
  Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    ec.assign(errno, errnoCategory());
    return -1;
  }
  type = fileTypeOf(st.st_mode);
  return fd.release();
}

}  // namespace

TRegularFileRead readRegularFile(const std::filesystem::path& file, std::uintmax_t maxBytes, std::error_code& ec) {
  TRegularFileRead result;
  struct stat st {};
  Fd fd(openForReading(file, result.type, st, ec));
  if (ec || result.type != std::filesystem::file_type::regular) return result;
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    result.tooLarge = true;
    return result;
  }
  // The size may change while the file is read: read one byte past the limit to notice a larger file.
  std::string content;
  char buffer[65536];
  while (content.size() <= maxBytes) {
    const std::size_t want = std::min<std::uintmax_t>(sizeof buffer, maxBytes + 1 - content.size());
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec.assign(errno, errnoCategory());
      return result;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (content.size() > maxBytes) {
    result.tooLarge = true;
    return result;
  }
  result.content = std::move(content);
  return result;
}

std::filesystem::file_type streamRegularFile(const std::filesystem::path& file,
                                             const std::function<void(std::string_view)>& onBlock,
                                             std::error_code& ec) {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  struct stat st {};
  Fd fd(openForReading(file, type, st, ec));
  if (ec || type != std::filesystem::file_type::regular) return type;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ec.assign(errno, errnoCategory());
      return type;
    }
    if (n == 0) return type;
    onBlock(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

std::vector<std::filesystem::path> removeAtomicWriteLeftovers(const std::filesystem::path& file) {
  // replaceFileAtomically's names: "." + the file's name + ".tmp-" + mkstemp's six letters or digits.
  const std::string prefix = "." + file.filename().string() + ".tmp-";
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; }))
      continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
  }
  return removed;
}

bool folderWritable(const std::filesystem::path& folder) {
  // The kernel answers for the rights and for a read-only mount alike.
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::uintmax_t availableSpace(const std::filesystem::path& path, std::error_code& ec) {
  const auto info = std::filesystem::space(path, ec);
  return ec ? 0 : info.available;
}

// A look of isHeld holds the lock for an instant: a taker that meets the lock taken tries again this many
// times, this far apart, before it counts it as held.
constexpr int kLockTries = 5;
constexpr std::chrono::milliseconds kLockRetryPause{20};

struct TFileLock::TImpl {
  int fd = -1;
};

TFileLock::TFileLock(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}

TFileLock::~TFileLock() { ::close(FImpl->fd); }

std::unique_ptr<TFileLock> TFileLock::tryLock(const std::filesystem::path& file) {
  // Never truncated on open: the file of a process that holds the lock names that process.
  // Non-blocking: a FIFO in its place opens at once and is then refused for what it is.
  Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) throw std::system_error(errno, errnoCategory(), file.string());
  if (!S_ISREG(st.st_mode))
    throw std::runtime_error(file.string() + ": não é um arquivo comum (" + fileTypeName(fileTypeOf(st.st_mode)) + ")");
  for (int tentativa = 0; ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw std::system_error(errno, errnoCategory(), file.string());
    if (++tentativa == kLockTries) return nullptr;
    std::this_thread::sleep_for(kLockRetryPause);
  }
  // Only a help for the message of the process that finds the lock taken; the lock itself is what counts.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) == 0) (void)!::pwrite(fd.get(), pid.data(), pid.size(), 0);
  auto impl = std::make_unique<TImpl>();
  impl->fd = fd.release();
  return std::unique_ptr<TFileLock>(new TFileLock(std::move(impl)));
}

std::optional<bool> TFileLock::isHeld(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // A shared lock, given up at once with the descriptor: only an exclusive holder refuses it.
  while (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return true;
    if (errno != EINTR) return std::nullopt;
  }
  return false;
}

bool writeAll(int fd, const void* data, std::size_t size, std::size_t* written) {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  bool ok = true;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) {
      errno = EIO;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = done;
  return ok;
}

void syncFolder(const std::filesystem::path& folder) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

void syncFile(const std::filesystem::path& file, std::error_code& ec) {
  ec.clear();
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) ec.assign(errno, errnoCategory());
}

namespace {

// Gives the new file `fd` the owner, group and mode of the file it is to replace, or 0600 when there is none
// to replace. False, with errno set, when it cannot.
bool setAccessOf(int fd, const std::filesystem::path& replaced, TReplacedFileAccess access) {
  struct stat old {};
  if (access == TReplacedFileAccess::keepReplaced) {
    if (::stat(replaced.c_str(), &old) != 0) {
      if (errno != ENOENT) return false;
    } else if (S_ISREG(old.st_mode)) {
      struct stat mine {};
      if (::fstat(fd, &mine) != 0) return false;
      // Only when they differ: a user may always keep its own file's owner, and the call is refused to
      // anyone but root for another owner (then the save fails: the other program would lose the file).
      if ((old.st_uid != mine.st_uid || old.st_gid != mine.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
      // After the owner: a change of owner clears the set-id bits.
      return ::fchmod(fd, old.st_mode & 07777) == 0;
    }
  }
  // The file holds passwords that are only Base64-encoded: readable by its owner alone.
  return ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
}

}  // namespace

void replaceFileAtomically(const std::filesystem::path& file, std::string_view content, std::error_code& ec,
                           TReplacedFileAccess access) {
  ec.clear();
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::string temporary = (folder / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
  Fd fd(::mkstemp(temporary.data()));
  if (fd.get() < 0) {
    ec.assign(errno, errnoCategory());
    return;
  }
  bool ok = setAccessOf(fd.get(), file, access) && writeAll(fd.get(), content.data(), content.size()) &&
            ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0 && ::rename(temporary.c_str(), file.c_str()) == 0;
  if (!ok) {
    ec.assign(errno, errnoCategory());
    fd.reset();
    ::unlink(temporary.c_str());
    return;
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  syncFolder(folder);
}

void renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
  ec.clear();
  if (::rename(from.c_str(), to.c_str()) != 0) ec.assign(errno, errnoCategory());
}

}  // namespace velto::platform
