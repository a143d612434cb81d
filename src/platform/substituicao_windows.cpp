// The replacement of a live file on Windows, which has no call that swaps two files in one step: two
// renames, each on disk before the next (MOVEFILE_WRITE_THROUGH), so that the names a crash leaves say
// how far it got. The new file carries what the old one had beyond its contents: its access rights (taken
// when the staged copy is made, while a refusal still costs nothing) and its attributes.

#include "platform/Substituicao.h"

#include <vector>

#include "platform/Arquivos.h"
#include "platform/TextoSistema.h"
#include "platform/WindowsApi.h"

namespace velto::platform {

namespace fs = std::filesystem;

namespace {

// Attributes a file keeps across a replacement; the rest belong to the file system or to the new file.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

DWORD settable(DWORD attributes) {
  const DWORD kept = attributes & kKeptAttributes;
  return kept ? kept : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

void copySecurityDescriptor(const fs::path& model, const fs::path& file, std::error_code& ec) {
  ec.clear();
  const SECURITY_INFORMATION wanted =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  ::GetFileSecurityW(model.c_str(), wanted, nullptr, 0, &size);
  if (size == 0) {
    ec = lastError();
    return;
  }
  std::vector<BYTE> descriptor(size);
  if (!::GetFileSecurityW(model.c_str(), wanted, descriptor.data(), size, &size)) {
    ec = lastError();
    return;
  }
  // The access list is what lets the database server's account open the file; it must go across. The
  // owner and group need a privilege that this process may not hold, and no access hangs on them.
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor.data(), &control, &revision);
  const SECURITY_INFORMATION dacl =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  if (!::SetFileSecurityW(file.c_str(), dacl, descriptor.data())) {
    ec = lastError();
    return;
  }
  ::SetFileSecurityW(file.c_str(), OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, descriptor.data());
}

void replaceLiveFile(const fs::path& live, const fs::path& staged, const fs::path& oldName, std::error_code& ec,
                     const std::function<bool()>& continueAfterFirstStep) {
  ec.clear();
  const DWORD liveAttributes = ::GetFileAttributesW(live.c_str());
  const DWORD stagedAttributes = ::GetFileAttributesW(staged.c_str());
  if (liveAttributes == INVALID_FILE_ATTRIBUTES || stagedAttributes == INVALID_FILE_ATTRIBUTES) {
    ec = lastError();
    return;
  }
  if (!::SetFileAttributesW(staged.c_str(), settable(liveAttributes))) {
    ec = lastError();
    return;
  }
  // The live path is missing from here until the second rename: only a crash can leave it so, and the
  // staged file beside the old one under `oldName` then says which file goes back to the live path.
  if (!::MoveFileExW(live.c_str(), oldName.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ec = lastError();
    ::SetFileAttributesW(staged.c_str(), settable(stagedAttributes));  // a read-only copy could not be removed
    return;
  }
  if (continueAfterFirstStep && !continueAfterFirstStep()) {
    ec = std::make_error_code(std::errc::operation_canceled);
    return;
  }
  if (!::MoveFileExW(staged.c_str(), live.c_str(), MOVEFILE_WRITE_THROUGH)) {
    ec = lastError();
    if (::MoveFileExW(oldName.c_str(), live.c_str(), MOVEFILE_WRITE_THROUGH))
      ::SetFileAttributesW(staged.c_str(), settable(stagedAttributes));
  }
}

void exchangeFiles(const fs::path&, const fs::path&, std::error_code& ec) {
  // Windows has no call that swaps two files in one step.
  ec = std::make_error_code(std::errc::operation_not_supported);
}

void copyToNewFile(const fs::path& from, const fs::path& to, const fs::path& model, std::error_code& ec,
                   TCopyStep& failedStep) {
  ec.clear();
  if (::GetFileAttributesW(model.c_str()) == INVALID_FILE_ATTRIBUTES) {
    ec = lastError();
    failedStep = TCopyStep::readModel;
    return;
  }
  if (!::CopyFileW(from.c_str(), to.c_str(), TRUE)) {
    const DWORD error = ::GetLastError();
    failedStep = TCopyStep::createTarget;
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ec = std::make_error_code(std::errc::file_exists);
    else ec.assign(static_cast<int>(error), systemCategory());
    return;
  }
  // The model's access list (an explicit grant to the database server's account, say), not the folder's.
  copySecurityDescriptor(model, to, ec);
  if (ec) {
    failedStep = TCopyStep::setOwner;
    return;
  }
  syncFile(to, ec);
  if (ec) failedStep = TCopyStep::writeTarget;
}

TExclusiveFile::~TExclusiveFile() { ::CloseHandle(reinterpret_cast<HANDLE>(FHandle)); }

// Opened sharing reads only: succeeds only once no other process has the file open for writing (the
// server), keeps writers and a second holder out, lets the holder's own checks read it, and still lets it
// be renamed.
std::unique_ptr<TExclusiveFile> TExclusiveFile::tryOpen(const fs::path& file, bool& inUse, std::error_code& ec) {
  ec.clear();
  inUse = false;
  // Readers may still open it (the replacement reads the header while it holds the file); no writer may.
  HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD error = ERROR_SUCCESS;
  if (h != INVALID_HANDLE_VALUE) {
    // A second holder shares what the first does: a lock on one byte far past the data keeps it out
    // without getting in a reader's way.
    OVERLAPPED regiao{};
    regiao.OffsetHigh = 0x7FFFFFFF;
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &regiao))
      return std::unique_ptr<TExclusiveFile>(new TExclusiveFile(reinterpret_cast<std::intptr_t>(h)));
    error = ::GetLastError();
    ::CloseHandle(h);
  } else {
    error = ::GetLastError();
  }
  inUse = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
  if (!inUse) ec.assign(static_cast<int>(error), systemCategory());
  return nullptr;
}

}  // namespace velto::platform
