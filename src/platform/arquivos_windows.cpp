#include "platform/Arquivos.h"

#include "platform/TextoSistema.h"
#include "platform/WindowsApi.h"

#include <aclapi.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

namespace velto::platform {

namespace fs = std::filesystem;

std::string randomSuffix() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}", rd(), rd());
}

namespace {

std::chrono::system_clock::time_point fromFileTime(const FILETIME& ft) {
  // 100 ns ticks since 1601-01-01; the Unix epoch is 11644473600 s later.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const auto sinceUnix = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(
      static_cast<std::int64_t>(ticks) - 116444736000000000LL);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceUnix));
}

std::int64_t fileTimeNs(const FILETIME& ft) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<std::int64_t>(ticks) * 100;
}

}  // namespace

fs::path temporaryDir() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return fs::temp_directory_path();
  return fs::path(std::wstring(buffer, n));
}

std::chrono::system_clock::time_point fileCreationTime(const fs::path& file, std::error_code& ec) {
  ec.clear();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) {
    ec = lastError();
    return {};
  }
  return fromFileTime(data.ftCreationTime);
}

void renameNoReplace(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) ec = lastError();
}

bool writeAll(int fd, const void* data, std::size_t size, std::size_t* written) {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  bool ok = true;
  while (done < size) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size - done, 1u << 30));
    const int n = ::_write(fd, p + done, chunk);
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

namespace {

bool writeHandleAll(HANDLE h, std::string_view content) {
  while (!content.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    if (!::WriteFile(h, content.data(), chunk, &n, nullptr) || n == 0) return false;
    content.remove_prefix(n);
  }
  return true;
}

}  // namespace

namespace {

// What a replaced file keeps of its attributes; read-only is not among them (MoveFileEx refuses to
// replace such a file anyway), nor what only the file system sets.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Puts the access list of the file to replace on the new file's handle, before any content goes in, and
// says which of its attributes to keep. True, with nothing done, when there is no file to replace or it
// has no access list (a file system without security); false with the last error set when it fails.
bool copyAccessOf(const fs::path& replaced, HANDLE target, DWORD& attributes) {
  attributes = 0;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD result = ::GetNamedSecurityInfoW(replaced.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         &dacl, nullptr, &descriptor);
  if (result == ERROR_FILE_NOT_FOUND) return true;
  if (result != ERROR_SUCCESS) {
    ::SetLastError(result);
    return false;
  }
  if (dacl) {
    // Inherited entries stay inherited from the same folder; a protected list stays protected.
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    result = ::SetSecurityInfo(target, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  }
  ::LocalFree(descriptor);
  if (result != ERROR_SUCCESS) {
    ::SetLastError(result);
    return false;
  }
  const DWORD old = ::GetFileAttributesW(replaced.c_str());
  if (old != INVALID_FILE_ATTRIBUTES) attributes = old & kKeptAttributes;
  return true;
}

}  // namespace

void replaceFileAtomically(const fs::path& file, std::string_view content, std::error_code& ec,
                           TReplacedFileAccess access) {
  ec.clear();
  // A unique name beside the file; created new, it takes the folder's permissions.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(L".");
  fs::path temporary;
  THandle h;
  for (int attempt = 0; attempt < 10 && !h.valid(); ++attempt) {
    temporary = folder / (file.filename().wstring() + L".tmp-" + utf16FromUtf8(randomSuffix()));
    h.reset(::CreateFileW(temporary.c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!h.valid()) {
    ec = lastError();
    return;
  }
  DWORD attributes = 0;
  bool ok = (access == TReplacedFileAccess::ownerOnly || copyAccessOf(file, h.get(), attributes)) &&
            writeHandleAll(h.get(), content) && ::FlushFileBuffers(h.get());
  if (!ok) ec = lastError();
  h.reset();
  if (ok && attributes != 0 && !::SetFileAttributesW(temporary.c_str(), attributes)) {
    ec = lastError();
    ok = false;
  }
  if (ok && !::MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ec = lastError();
    ok = false;
  }
  if (!ok) ::DeleteFileW(temporary.c_str());
}

struct TNewFile::TImpl {
  THandle h;
};

TNewFile::TNewFile(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}
TNewFile::~TNewFile() = default;

std::unique_ptr<TNewFile> TNewFile::create(const fs::path& file, std::error_code& ec) {
  ec.clear();
  auto impl = std::make_unique<TImpl>();
  // CREATE_NEW fails on any existing name, a link's too, and never follows one; the new file takes the
  // folder's permissions.
  impl->h.reset(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!impl->h.valid()) {
    ec = ::GetLastError() == ERROR_FILE_EXISTS ? std::make_error_code(std::errc::file_exists) : lastError();
    return nullptr;
  }
  return std::unique_ptr<TNewFile>(new TNewFile(std::move(impl)));
}

bool TNewFile::write(const void* data, std::size_t size, std::error_code& ec) {
  ec.clear();
  if (writeHandleAll(FImpl->h.get(), std::string_view(static_cast<const char*>(data), size))) return true;
  ec = lastError();
  return false;
}

bool TNewFile::restart(std::error_code& ec) {
  ec.clear();
  LARGE_INTEGER inicio{};
  if (::SetFilePointerEx(FImpl->h.get(), inicio, nullptr, FILE_BEGIN) && ::SetEndOfFile(FImpl->h.get())) return true;
  ec = lastError();
  return false;
}

void TNewFile::sync(std::error_code& ec) {
  ec.clear();
  if (!::FlushFileBuffers(FImpl->h.get())) ec = lastError();
}

bool TNewFile::isAt(const fs::path& file) const {
  BY_HANDLE_FILE_INFORMATION aberto{};
  BY_HANDLE_FILE_INFORMATION noNome{};
  THandle h(::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return h.valid() && ::GetFileInformationByHandle(FImpl->h.get(), &aberto) &&
         ::GetFileInformationByHandle(h.get(), &noNome) && !(noNome.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         aberto.dwVolumeSerialNumber == noNome.dwVolumeSerialNumber && aberto.nFileIndexHigh == noNome.nFileIndexHigh &&
         aberto.nFileIndexLow == noNome.nFileIndexLow;
}

void renameReplacing(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) ec = lastError();
}

void syncFile(const fs::path& file, std::error_code& ec) {
  ec.clear();
  THandle h(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid() || !::FlushFileBuffers(h.get())) ec = lastError();
}

void syncFolder(const fs::path&) {}  // MoveFileEx with WRITE_THROUGH already waits for the disk

std::optional<TFileVersion> fileVersion(const fs::path& file) {
  THandle h(::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h.valid() || !::GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  TFileVersion v;
  v.modifiedNs = fileTimeNs(info.ftLastWriteTime);
  v.changedNs = fileTimeNs(info.ftCreationTime);
  v.size = (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  v.device = info.dwVolumeSerialNumber;
  v.inode = (static_cast<std::uintmax_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return v;
}

namespace {

// Opens `file` for reading, others still free to read, write and rename it; `type` is that of the opened
// handle. INVALID_HANDLE_VALUE with ec set on failure; the caller closes it.
HANDLE openForReading(const fs::path& file, fs::file_type& type, std::error_code& ec) {
  ec.clear();
  THandle h(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) {
    ec = lastError();
    return INVALID_HANDLE_VALUE;
  }
  const DWORD kind = ::GetFileType(h.get());
  if (kind == FILE_TYPE_PIPE) type = fs::file_type::fifo;
  else if (kind == FILE_TYPE_CHAR) type = fs::file_type::character;
  else if (kind != FILE_TYPE_DISK) type = fs::file_type::unknown;
  else {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) {
      ec = lastError();
      return INVALID_HANDLE_VALUE;
    }
    type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? fs::file_type::directory : fs::file_type::regular;
  }
  return h.release();
}

}  // namespace

TRegularFileRead readRegularFile(const fs::path& file, std::uintmax_t maxBytes, std::error_code& ec) {
  TRegularFileRead result;
  THandle h(openForReading(file, result.type, ec));
  if (ec || result.type != fs::file_type::regular) return result;
  std::string content;
  char buffer[65536];
  while (content.size() <= maxBytes) {
    const DWORD want = static_cast<DWORD>(std::min<std::uintmax_t>(sizeof buffer, maxBytes + 1 - content.size()));
    DWORD n = 0;
    if (!::ReadFile(h.get(), buffer, want, &n, nullptr)) {
      ec = lastError();
      return result;
    }
    if (n == 0) break;
    content.append(buffer, n);
  }
  if (content.size() > maxBytes) {
    result.tooLarge = true;
    return result;
  }
  result.content = std::move(content);
  return result;
}

fs::file_type streamRegularFile(const fs::path& file, const std::function<void(std::string_view)>& onBlock,
                                std::error_code& ec) {
  fs::file_type type = fs::file_type::none;
  THandle h(openForReading(file, type, ec));
  if (ec || type != fs::file_type::regular) return type;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      ec = lastError();
      return type;
    }
    if (n == 0) return type;
    onBlock(std::string_view(buffer.data(), n));
  }
}

std::vector<fs::path> removeAtomicWriteLeftovers(const fs::path& file) {
  // replaceFileAtomically's names: the file's name + ".tmp-" + sixteen hexadecimal digits.
  const std::wstring prefix = file.filename().wstring() + L".tmp-";
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(L".");
  std::vector<fs::path> removed;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::wstring name = it->path().filename().wstring();
    if (name.size() != prefix.size() + 16 ||
        fileNameKey(utf8FromPath(name.substr(0, prefix.size()))) != fileNameKey(utf8FromPath(prefix)))
      continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }))
      continue;
    const DWORD attributes = ::GetFileAttributesW(it->path().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
      continue;
    if (::DeleteFileW(it->path().c_str())) removed.push_back(it->path());
  }
  return removed;
}

void removeFile(const fs::path& file, std::error_code& ec) {
  ec.clear();
  if (::DeleteFileW(file.c_str())) return;
  DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (::SetFileAttributesW(file.c_str(), writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL)) {
      if (::DeleteFileW(file.c_str())) return;
      error = ::GetLastError();
      ::SetFileAttributesW(file.c_str(), attributes);
    } else {
      error = ::GetLastError();
    }
  }
  ec.assign(static_cast<int>(error), systemCategory());
}

// The file calls of this layer and of std::filesystem report the system's own error codes.
bool isFileInUse(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == systemCategory())
    return ec.value() == ERROR_SHARING_VIOLATION || ec.value() == ERROR_LOCK_VIOLATION;
  return ec == std::errc::device_or_resource_busy;
}

bool folderWritable(const fs::path& folder) {
  // Rights on Windows are asked by trying: a file of a unique name, made and deleted at once.
  const fs::path prova = folder / pathFromUtf8(".velto-prova-" + randomSuffix());
  const HANDLE h = ::CreateFileW(prova.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

std::uintmax_t availableSpace(const fs::path& path, std::error_code& ec) {
  const auto info = fs::space(path, ec);
  return ec ? 0 : info.available;
}

// ---- Exclusive lock on a file ------------------------------------------------------------------

// A look of isHeld holds the lock for an instant: a taker that meets the lock taken tries again this many
// times, this far apart, before it counts it as held.
constexpr int kLockTries = 5;
constexpr std::chrono::milliseconds kLockRetryPause{20};

struct TFileLock::TImpl {
  HANDLE h = INVALID_HANDLE_VALUE;
};

TFileLock::TFileLock(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}

TFileLock::~TFileLock() { ::CloseHandle(FImpl->h); }

std::unique_ptr<TFileLock> TFileLock::tryLock(const fs::path& file) {
  // Others may read the holder's id but not open the file for writing; the handle is not inherited.
  THandle h(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return nullptr;
    throw std::system_error(static_cast<int>(error), systemCategory(), utf8FromPath(file));
  }
  if (::GetFileType(h.get()) != FILE_TYPE_DISK)
    throw std::runtime_error(utf8FromPath(file) + ": não é um arquivo comum");
  // A byte far past the content, so that the holder's id stays readable.
  OVERLAPPED farAway{};
  farAway.OffsetHigh = 0x7FFFFFFF;
  for (int tentativa = 0;
       !::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &farAway);) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION)
      throw std::system_error(static_cast<int>(error), systemCategory(), utf8FromPath(file));
    if (++tentativa == kLockTries) return nullptr;
    ::Sleep(static_cast<DWORD>(kLockRetryPause.count()));
  }
  const std::string pid = std::to_string(::GetCurrentProcessId()) + "\r\n";
  ::SetEndOfFile(h.get());
  DWORD n = 0;
  ::WriteFile(h.get(), pid.data(), static_cast<DWORD>(pid.size()), &n, nullptr);
  auto impl = std::make_unique<TImpl>();
  impl->h = h.release();
  return std::unique_ptr<TFileLock>(new TFileLock(std::move(impl)));
}

std::optional<bool> TFileLock::isHeld(const fs::path& file) {
  // Reading only, and sharing everything: the open keeps no holder or taker out. The holder's handle
  // itself refuses no reader, so the open succeeds whether the lock is held or not.
  THandle h(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? std::optional<bool>(false) : std::nullopt;
  }
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) return std::nullopt;
  // A shared lock of the holder's byte, given up at once: only an exclusive holder refuses it.
  OVERLAPPED farAway{};
  farAway.OffsetHigh = 0x7FFFFFFF;
  if (!::LockFileEx(h.get(), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &farAway))
    return ::GetLastError() == ERROR_LOCK_VIOLATION ? std::optional<bool>(true) : std::nullopt;
  ::UnlockFileEx(h.get(), 0, 1, 0, &farAway);
  return false;
}

}  // namespace velto::platform
