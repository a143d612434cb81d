// The replacement of a live file on Windows, which has no call that swaps two files in one step: two
// renames, each on disk before the next (MOVEFILE_WRITE_THROUGH), so that the names a crash leaves say
// how far it got. The new file carries what the old one had beyond its contents: its access rights (taken
// when the staged copy is made, while a refusal still costs nothing) and its attributes.

#include "platform/Platform.h"
#include "platform/WindowsApi.h"

#include <vector>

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
  const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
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

}  // namespace velto::platform
