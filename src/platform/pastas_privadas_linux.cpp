/*
 * Creates and checks folders and files private to the effective user on Linux. createPrivateDir
 * makes a fresh 0700 folder, which createDirForOwnerOf builds on and then hands to the owner of
 * another path. takeOwnership makes a file the user's with mode 0600, and isPrivateEntry tests an
 * entry without following links. Failures come back through the error code, which is cleared on
 * entry.
 */
#include "platform/PastasPrivadas.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/TextoSistema.h"

namespace velto::platform {

std::filesystem::path createPrivateDir(const std::filesystem::path& parent, const std::string& prefix,
                                       std::error_code& ec) {
  ec.clear();
  // mkdtemp rewrites the six X in place, so the string becomes the created path.
  std::string modelo = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp makes the folder with mode 0700 and fails rather than reuse a name that exists.
  if (::mkdtemp(modelo.data()) == nullptr) {
    ec.assign(errno, errnoCategory());
    return {};
  }
  return modelo;
}

std::filesystem::path createDirForOwnerOf(const std::filesystem::path& parent, const std::string& prefix,
                                          const std::filesystem::path& ownerOf, std::error_code& ec) {
  ec.clear();
  struct stat dono {};
  if (::stat(ownerOf.c_str(), &dono) != 0) {
    ec.assign(errno, errnoCategory());
    return {};
  }
  std::filesystem::path pasta = createPrivateDir(parent, prefix, ec);
  if (ec) return {};
  // Still 0700: given away, it is the owner's alone.
  if (dono.st_uid != ::geteuid() && ::lchown(pasta.c_str(), dono.st_uid, dono.st_gid) != 0) {
    ec.assign(errno, errnoCategory());
    ::rmdir(pasta.c_str());
    return {};
  }
  return pasta;
}

void takeOwnership(const std::filesystem::path& file, std::error_code& ec) {
  ec.clear();
  // O_NOFOLLOW makes the open fail on a symbolic link instead of following it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ec.assign(errno, errnoCategory());
    return;
  }
  struct stat st {};
  // Owner and group are changed only when one differs; the mode becomes 0600 either way.
  if (::fstat(fd, &st) != 0 ||
      ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, ::geteuid(), ::getegid()) != 0) ||
      ::fchmod(fd, 0600) != 0)
    ec.assign(errno, errnoCategory());
  ::close(fd);
}

bool isPrivateEntry(const std::filesystem::path& entry, std::filesystem::file_type type) {
  struct stat st {};
  // lstat sees a link itself, so a symbolic link matches neither type.
  if (::lstat(entry.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  if (type == std::filesystem::file_type::directory) return S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0;
  if (type == std::filesystem::file_type::regular) return S_ISREG(st.st_mode) && st.st_nlink == 1;
  return false;
}

}  // namespace velto::platform
