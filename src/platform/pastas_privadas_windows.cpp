#include "platform/PastasPrivadas.h"

#include "platform/TextoSistema.h"
#include "platform/WindowsApi.h"

namespace velto::platform {

namespace fs = std::filesystem;

fs::path createPrivateDir(const fs::path& parent, const std::string& prefix, std::error_code& ec) {
  ec.clear();
  // The user's temporary folder is the user's own; a name that exists is never reused.
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    const fs::path pasta = parent / pathFromUtf8(prefix + randomSuffix().substr(0, 6));
    if (::CreateDirectoryW(pasta.c_str(), nullptr)) return pasta;
    const DWORD erro = ::GetLastError();
    if (erro != ERROR_ALREADY_EXISTS) {
      ec.assign(errnoOf(erro), errnoCategory());
      return {};
    }
  }
  ec = std::make_error_code(std::errc::file_exists);
  return {};
}

bool isPrivateEntry(const fs::path& entry, fs::file_type type) {
  const DWORD atributos = ::GetFileAttributesW(entry.c_str());
  if (atributos == INVALID_FILE_ATTRIBUTES || (atributos & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  const bool pasta = (atributos & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return type == fs::file_type::directory ? pasta : type == fs::file_type::regular && !pasta;
}

// The server runs as the service's account (LocalSystem) here, and a new folder inherits the permissions of
// the backup folder, as every file the service makes there does.
fs::path createDirForOwnerOf(const fs::path& parent, const std::string& prefix, const fs::path&, std::error_code& ec) {
  return createPrivateDir(parent, prefix, ec);
}

// The server's file already carries the folder's inherited permissions.
void takeOwnership(const fs::path&, std::error_code& ec) { ec.clear(); }

}  // namespace velto::platform
