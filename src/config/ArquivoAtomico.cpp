// Leaf functions: creating, flushing and renaming files differs per OS.
#include "config/ArquivoAtomico.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "config/ConfigError.h"

namespace velto {

namespace {

[[noreturn]] void falhar(const std::filesystem::path& arquivo, const std::string& motivo) {
  throw EXmlError("Não foi possível gravar o arquivo " + arquivo.string() + ": " + motivo);
}

}  // namespace

#ifdef _WIN32

void gravarArquivoAtomico(const std::filesystem::path& arquivo, std::string_view conteudo) {
  std::filesystem::path temporario = arquivo;
  temporario += L".tmp";
  HANDLE h = ::CreateFileW(temporario.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) falhar(arquivo, std::system_category().message(static_cast<int>(::GetLastError())));
  DWORD escritos = 0;
  const bool ok = ::WriteFile(h, conteudo.data(), static_cast<DWORD>(conteudo.size()), &escritos, nullptr) &&
                  escritos == conteudo.size() && ::FlushFileBuffers(h);
  const DWORD erro = ::GetLastError();
  ::CloseHandle(h);
  if (!ok || !::MoveFileExW(temporario.c_str(), arquivo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD e = ok ? ::GetLastError() : erro;
    ::DeleteFileW(temporario.c_str());
    falhar(arquivo, std::system_category().message(static_cast<int>(e)));
  }
}

#else

void gravarArquivoAtomico(const std::filesystem::path& arquivo, std::string_view conteudo) {
  const std::filesystem::path pasta = arquivo.has_parent_path() ? arquivo.parent_path() : std::filesystem::path(".");
  std::string modelo = (pasta / ("." + arquivo.filename().string() + ".tmp-XXXXXX")).string();
  const int fd = ::mkstemp(modelo.data());
  if (fd < 0) falhar(arquivo, std::strerror(errno));
  const auto desistir = [&](int erro) {
    ::close(fd);
    ::unlink(modelo.c_str());
    falhar(arquivo, std::strerror(erro));
  };
  // The file holds passwords that are only Base64-encoded: readable by its owner alone.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) desistir(errno);
  const char* p = conteudo.data();
  std::size_t resta = conteudo.size();
  while (resta > 0) {
    const ssize_t n = ::write(fd, p, resta);
    if (n < 0) {
      if (errno == EINTR) continue;
      desistir(errno);
    }
    p += n;
    resta -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) desistir(errno);
  if (::close(fd) != 0) {
    const int erro = errno;
    ::unlink(modelo.c_str());
    falhar(arquivo, std::strerror(erro));
  }
  if (::rename(modelo.c_str(), arquivo.c_str()) != 0) {
    const int erro = errno;
    ::unlink(modelo.c_str());
    falhar(arquivo, std::strerror(erro));
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  const int dir = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

#endif

}  // namespace velto
