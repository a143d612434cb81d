#pragma once
// Files and folders: atomic and durable writes and renames, locks, files read whole or streamed without
// blocking, what tells one version of a file from another, and what the file system allows.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velto::platform {

// The temporary-files folder of the account that runs the service.
std::filesystem::path temporaryDir();

// Creation (birth) time of a file; the last-modification time where the file system keeps none.
std::chrono::system_clock::time_point fileCreationTime(const std::filesystem::path& file, std::error_code& ec);

// Renames without ever replacing an existing target; fails with ec set when `to` exists.
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Renames in one step, replacing `to` when it exists; the change is on disk when it returns.
void renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Flushes the contents of a file, or the entries of a folder, to disk.
void syncFile(const std::filesystem::path& file, std::error_code& ec);
void syncFolder(const std::filesystem::path& folder);

// Writes all of `data` to a descriptor, again after an interrupted or partial write. False, with errno
// set, on the first failure; `written` (when given) says how much went out before it.
bool writeAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);

// Who may use a file that replaceFileAtomically writes.
enum class TReplacedFileAccess {
  // For its owner only on Linux (mode 0600); the folder's permissions on Windows.
  ownerOnly,
  // As the file it replaces, which other programs may share: on Linux its owner, group and mode (ec is
  // operation_not_permitted when this process may not give the new file that owner or group); on Windows
  // its access list (DACL, protected or inherited as it was) and its hidden, system, archive and
  // not-indexed attributes, while the file's owner becomes this process's user. A new file: ownerOnly.
  keepReplaced,
};

// Writes `content` to a new file of a unique name in the folder of `file`, flushes it to disk and renames
// it over `file`, so that a crash leaves the old or the new content, never a mix. Who may use it is set
// before any content goes in. ec is set when any step fails; the old file is then untouched and nothing
// else is left behind.
void replaceFileAtomically(const std::filesystem::path& file, std::string_view content, std::error_code& ec,
                           TReplacedFileAccess access = TReplacedFileAccess::ownerOnly);

// The temporary files that replaceFileAtomically leaves for `file` when the process is killed during a
// write: only names of the form it makes, of regular files of this process's user (a link is never
// followed), in the folder of `file`. Removes them and returns those it removed; the caller must know
// that no other writer of `file` is at work.
std::vector<std::filesystem::path> removeAtomicWriteLeftovers(const std::filesystem::path& file);

// An exclusive lock on a file, which no other process holds at the same time (flock on Linux). It is
// kept until the object is destroyed or the process ends, however it ends; processes this one starts do
// not inherit it. The file is created when missing and never deleted: a process that deleted it would
// let the next one lock a new file of the same name while the old lock is still held.
class TFileLock {
 public:
  // Takes the lock without waiting and writes this process's id into the file, for whoever finds the
  // lock taken. Empty when another process holds it; throws std::system_error when the file cannot be
  // opened or locked at all, and std::runtime_error when it is no regular file (a FIFO in its place would
  // otherwise hang whoever reads the holder's id). Never blocks on opening it. A lock found taken is tried
  // again for a moment, so that a look of isHeld (which holds it for an instant) never turns it away.
  static std::unique_ptr<TFileLock> tryLock(const std::filesystem::path& file);
  // Whether some process holds the lock on `file` now, without keeping it from anyone: false when nobody
  // does or the file does not exist, empty when it cannot be told (a file this process may not open, or no
  // regular file). A holder that ended, however it ended, holds it no more.
  static std::optional<bool> isHeld(const std::filesystem::path& file);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  struct TImpl;
  explicit TFileLock(std::unique_ptr<TImpl> impl);
  std::unique_ptr<TImpl> FImpl;
};

// A file created new for writing: never through a link and never over anything of its name (O_CREAT |
// O_EXCL | O_NOFOLLOW on Linux, CREATE_NEW on Windows), for its owner only from the start (mode 0600 on
// Linux; the folder's permissions on Windows). Closed, never removed, when the object goes.
class TNewFile {
 public:
  // Empty, with ec set, when it cannot be created (ec is file_exists when something has that name).
  static std::unique_ptr<TNewFile> create(const std::filesystem::path& file, std::error_code& ec);
  ~TNewFile();
  TNewFile(const TNewFile&) = delete;
  TNewFile& operator=(const TNewFile&) = delete;
  // Appends all of `data`; false, with ec set, on the first failure.
  bool write(const void* data, std::size_t size, std::error_code& ec);
  // Empties the file, to be written again from its start; false, with ec set, when it cannot.
  bool restart(std::error_code& ec);
  // Flushes what was written to disk.
  void sync(std::error_code& ec);
  // Whether `file` still names this very file, itself and no link put in its place.
  bool isAt(const std::filesystem::path& file) const;

 private:
  struct TImpl;
  explicit TNewFile(std::unique_ptr<TImpl> impl);
  std::unique_ptr<TImpl> FImpl;
};

// Deletes a file (never a folder; a link itself, not what it names). A file that is not there is no
// error. On Windows a read-only attribute, which keeps a file from being deleted (a copy may take it from
// the file it was copied from), is cleared first, and put back when the file still cannot be deleted.
// ec says why the file is still there.
void removeFile(const std::filesystem::path& file, std::error_code& ec);

// True when a delete failed because another process holds the file (a sharing violation on Windows;
// on Linux only a busy mount point, since an open file can always be unlinked).
bool isFileInUse(const std::error_code& ec);

// Whether this process may create and delete files in `folder` (an existing folder).
bool folderWritable(const std::filesystem::path& folder);

// Free space, in bytes, for an unprivileged user on the file system of `path`; ec set when unknown.
std::uintmax_t availableSpace(const std::filesystem::path& path, std::error_code& ec);

// What readRegularFile found at a path.
struct TRegularFileRead {
  std::filesystem::file_type type = std::filesystem::file_type::none;  // of what was opened
  bool tooLarge = false;  // a regular file of more than maxBytes bytes (also one that grew while read)
  std::string content;    // the whole file: only for a regular file of at most maxBytes bytes
};

// Reads a file whole, links followed, only when it is a regular file of at most `maxBytes` bytes; anything
// else is left unread and `type` or `tooLarge` say what it was. Never blocks and never reads without
// bound: the file is opened non-blocking (a FIFO without a writer opens at once) without becoming a
// controlling terminal, it is judged by the opened descriptor (a file swapped in after a check counts as
// what was opened), and at most maxBytes + 1 bytes are read. ec is set when it cannot be opened or read.
TRegularFileRead readRegularFile(const std::filesystem::path& file, std::uintmax_t maxBytes, std::error_code& ec);

// Opens a file as readRegularFile does (never blocking, judged by the opened file) and, only when it is a
// regular file, hands its content to `onBlock` a block at a time as it is read, keeping none of it: a
// file of any size is read in bounded memory. The type of what was opened; ec is set when it cannot be
// opened or read. An exception from `onBlock` ends the reading and passes on.
std::filesystem::file_type streamRegularFile(const std::filesystem::path& file,
                                             const std::function<void(std::string_view)>& onBlock, std::error_code& ec);

// What a file type is called in the service's messages ("FIFO", "pasta", ...).
std::string fileTypeName(std::filesystem::file_type type);

// What tells one version of a file from another without reading it. The identity matters because a
// file saved by renaming a new one over it may keep its size and, within one tick of the file
// system's clock, its times.
struct TFileVersion {
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  std::uintmax_t size = 0;
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  friend bool operator==(const TFileVersion&, const TFileVersion&) = default;
};
// Empty when the file does not exist or cannot be examined.
std::optional<TFileVersion> fileVersion(const std::filesystem::path& file);

}  // namespace velto::platform
