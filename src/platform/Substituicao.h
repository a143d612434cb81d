#pragma once
// The replacement of a live file (the database) by a copy: the copy made beside it with the live file's
// owner and rights, the live file held so that nobody else writes it, and the swap itself.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

namespace velto::platform {

// Swaps the files at two paths in one step, so that neither path is ever missing, even after a crash;
// both must exist on the same file system. Fails with ec set where the system cannot do it in one step.
void exchangeFiles(const std::filesystem::path& a, const std::filesystem::path& b, std::error_code& ec);

// Puts the file `staged` at the path `live` and keeps the file that was there under `oldName` (replaced
// when it exists); all three in one folder. Each step is on disk before the next begins, and what a crash
// leaves tells by the names alone how far it got:
//   Linux, one step then a rename: `live` swapped with `staged` in one step (the old file then waits under
//   `staged`), then `staged` renamed to `oldName`.
//   Windows, two renames: `live` renamed to `oldName` (the live path is then missing), then `staged` to
//   `live`; before them the staged file takes the live one's attributes (read-only, hidden, ...).
// `continueAfterFirstStep`, when given, is asked between the two; false stops there as a crash would,
// with ec set to operation_canceled. On any other failure ec is set and, where the system allows it, the
// first step is undone.
void replaceLiveFile(const std::filesystem::path& live, const std::filesystem::path& staged,
                     const std::filesystem::path& oldName, std::error_code& ec,
                     const std::function<bool()>& continueAfterFirstStep = {});

// The step of copyToNewFile that failed, for the caller's message.
enum class TCopyStep { readModel, openSource, createTarget, setOwner, readSource, writeTarget };

// Copies `from` to the new file `to` (which must not exist: ec is std::errc::file_exists then), with the
// owner, group and permissions of `model` on Linux before any data goes in, its access list (and owner and
// group where allowed) on Windows;
// flushed to disk. On failure ec and `failedStep` say what failed; `to` may be left behind.
void copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to,
                   const std::filesystem::path& model, std::error_code& ec, TCopyStep& failedStep);

// A file held so that no other process may open it (the database server on Linux honours flock on the
// files it serves; Windows shares nothing but the right to rename). Freed on destruction.
class TExclusiveFile {
 public:
  // Empty, with `inUse` set, when another process holds the file; empty with ec set on any other failure.
  static std::unique_ptr<TExclusiveFile> tryOpen(const std::filesystem::path& file, bool& inUse, std::error_code& ec);
  ~TExclusiveFile();
  TExclusiveFile(const TExclusiveFile&) = delete;
  TExclusiveFile& operator=(const TExclusiveFile&) = delete;

 private:
  explicit TExclusiveFile(std::intptr_t handle) : FHandle(handle) {}
  std::intptr_t FHandle;
};

}  // namespace velto::platform
