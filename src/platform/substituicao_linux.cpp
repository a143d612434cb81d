#include "platform/Substituicao.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Arquivos.h"
#include "platform/PosixApi.h"

namespace velto::platform {

void exchangeFiles(const std::filesystem::path& a, const std::filesystem::path& b, std::error_code& ec) {
  ec.clear();
  // No fallback: two plain renames would leave one of the paths empty in between.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) ec.assign(errno, errnoCategory());
}

void replaceLiveFile(const std::filesystem::path& live, const std::filesystem::path& staged,
                     const std::filesystem::path& oldName, std::error_code& ec,
                     const std::function<bool()>& continueAfterFirstStep) {
  ec.clear();
  // The live path never misses a complete file: the swap is the step that matters, the rename only names
  // the old file.
  exchangeFiles(staged, live, ec);
  if (ec) return;
  syncFolder(live.parent_path());
  if (continueAfterFirstStep && !continueAfterFirstStep()) {
    ec = std::make_error_code(std::errc::operation_canceled);
    return;
  }
  renameReplacing(staged, oldName, ec);
  if (ec) return;
  syncFolder(oldName.parent_path());
}
void copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to,
                   const std::filesystem::path& model, std::error_code& ec, TCopyStep& failedStep) {
  ec.clear();
  const auto fail = [&](TCopyStep step) {
    ec.assign(errno, errnoCategory());
    failedStep = step;
  };
  struct stat modelInfo {};
  if (::stat(model.c_str(), &modelInfo) != 0) return fail(TCopyStep::readModel);
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(TCopyStep::openSource);
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) return fail(TCopyStep::createTarget);
  if (::fchown(out.get(), modelInfo.st_uid, modelInfo.st_gid) != 0 ||
      ::fchmod(out.get(), modelInfo.st_mode & 07777) != 0)
    return fail(TCopyStep::setOwner);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(TCopyStep::readSource);
    if (n == 0) break;
    if (!writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n))) return fail(TCopyStep::writeTarget);
  }
  if (::fsync(out.get()) != 0 || ::close(out.release()) != 0) return fail(TCopyStep::writeTarget);
}

TExclusiveFile::~TExclusiveFile() { ::close(static_cast<int>(FHandle)); }

// The Firebird server holds an exclusive flock on every database file it has open and refuses to open a
// file whose lock it cannot take; so the lock is free exactly when the server has let the file go.
std::unique_ptr<TExclusiveFile> TExclusiveFile::tryOpen(const std::filesystem::path& file, bool& inUse,
                                                        std::error_code& ec) {
  ec.clear();
  inUse = false;
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    ec.assign(errno, errnoCategory());
    return nullptr;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
    return std::unique_ptr<TExclusiveFile>(new TExclusiveFile(fd.release()));
  inUse = errno == EWOULDBLOCK || errno == EINTR;
  if (!inUse) ec.assign(errno, errnoCategory());
  return nullptr;
}

}  // namespace velto::platform
