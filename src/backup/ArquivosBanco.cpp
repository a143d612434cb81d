#include "backup/ArquivosBanco.h"

#include <cerrno>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velto {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void falhaSistema(int codigo, const std::string& oQue) {
  throw std::system_error(codigo, std::system_category(), oQue);
}

std::string sufixoAleatorio() {
  std::random_device rd;
  std::ostringstream s;
  s << std::hex << rd() << rd();
  return s.str();
}

#ifdef _WIN32

// Windows: the temporary file inherits the folder's permissions, as the live file did.
void copiarArquivo(const fs::path& origem, const fs::path& destino, const fs::path&) {
  if (!::CopyFileW(origem.c_str(), destino.c_str(), TRUE))
    falhaSistema(static_cast<int>(::GetLastError()), "Falha ao copiar " + origem.string());
  HANDLE h = ::CreateFileW(destino.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE || !::FlushFileBuffers(h)) {
    DWORD erro = ::GetLastError();
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    ::DeleteFileW(destino.c_str());
    falhaSistema(static_cast<int>(erro), "Falha ao gravar " + destino.string());
  }
  ::CloseHandle(h);
}

void sincronizarPasta(const fs::path&) {}  // MoveFileEx with WRITE_THROUGH already waits for the disk

void sincronizarConteudo(const fs::path& arquivo) {
  HANDLE h = ::CreateFileW(arquivo.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) falhaSistema(static_cast<int>(::GetLastError()), "Falha ao abrir " + arquivo.string());
  const bool ok = ::FlushFileBuffers(h);
  const DWORD erro = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) falhaSistema(static_cast<int>(erro), "Falha ao gravar " + arquivo.string());
}

void renomearSubstituindo(const fs::path& de, const fs::path& para) {
  if (!::MoveFileExW(de.c_str(), para.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    falhaSistema(static_cast<int>(::GetLastError()), "Falha ao renomear " + de.string() + " para " + para.string());
}

class TTravaWindows final : public ITravaArquivo {
 public:
  explicit TTravaWindows(HANDLE h) : FHandle(h) {}
  ~TTravaWindows() override { ::CloseHandle(FHandle); }

 private:
  HANDLE FHandle;
};

// Opened without sharing reads or writes: succeeds only once the server has closed the file, keeps it from
// opening it again, and still lets the file be renamed.
std::unique_ptr<ITravaArquivo> tentarTravar(const fs::path& arquivo, bool& ocupado) {
  HANDLE h = ::CreateFileW(arquivo.c_str(), GENERIC_READ | DELETE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) return std::make_unique<TTravaWindows>(h);
  DWORD erro = ::GetLastError();
  ocupado = erro == ERROR_SHARING_VIOLATION;
  if (!ocupado) falhaSistema(static_cast<int>(erro), "Falha ao abrir " + arquivo.string());
  return nullptr;
}

#else

class TDescritor {
 public:
  explicit TDescritor(int fd) : FFd(fd) {}
  ~TDescritor() {
    if (FFd >= 0) ::close(FFd);
  }
  TDescritor(const TDescritor&) = delete;
  TDescritor& operator=(const TDescritor&) = delete;
  int get() const { return FFd; }
  int liberar() {
    int fd = FFd;
    FFd = -1;
    return fd;
  }

 private:
  int FFd;
};

void gravarTudo(int fd, const char* dados, size_t tamanho, const fs::path& destino) {
  while (tamanho > 0) {
    ssize_t n = ::write(fd, dados, tamanho);
    if (n < 0) {
      if (errno == EINTR) continue;
      falhaSistema(errno, "Falha ao gravar " + destino.string());
    }
    dados += n;
    tamanho -= static_cast<size_t>(n);
  }
}

// `destino` is new (created exclusively); it takes owner, group and mode of `modelo` before any data goes in,
// so the database server can open it however the source was created.
void copiarArquivo(const fs::path& origem, const fs::path& destino, const fs::path& modelo) {
  struct stat infoModelo {};
  if (::stat(modelo.c_str(), &infoModelo) != 0) falhaSistema(errno, "Banco não encontrado: " + modelo.string());
  TDescritor entrada(::open(origem.c_str(), O_RDONLY | O_CLOEXEC));
  if (entrada.get() < 0) falhaSistema(errno, "Falha ao abrir " + origem.string());
  TDescritor saida(::open(destino.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (saida.get() < 0) falhaSistema(errno, "Falha ao criar " + destino.string());
  if (::fchown(saida.get(), infoModelo.st_uid, infoModelo.st_gid) != 0 ||
      ::fchmod(saida.get(), infoModelo.st_mode & 07777) != 0)
    falhaSistema(errno, "Falha ao ajustar dono e permissões de " + destino.string());
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(entrada.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      falhaSistema(errno, "Falha ao ler " + origem.string());
    }
    if (n == 0) break;
    gravarTudo(saida.get(), buffer.data(), static_cast<size_t>(n), destino);
  }
  if (::fsync(saida.get()) != 0) falhaSistema(errno, "Falha ao gravar " + destino.string());
  if (::close(saida.liberar()) != 0) falhaSistema(errno, "Falha ao gravar " + destino.string());
}

// A rename is on disk only once its folder is.
void sincronizarPasta(const fs::path& pasta) {
  TDescritor fd(::open(pasta.empty() ? "." : pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

void sincronizarConteudo(const fs::path& arquivo) {
  TDescritor fd(::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) falhaSistema(errno, "Falha ao abrir " + arquivo.string());
  if (::fsync(fd.get()) != 0) falhaSistema(errno, "Falha ao gravar " + arquivo.string());
}

void renomearSubstituindo(const fs::path& de, const fs::path& para) {
  if (::rename(de.c_str(), para.c_str()) != 0)
    falhaSistema(errno, "Falha ao renomear " + de.string() + " para " + para.string());
}

class TTravaFlock final : public ITravaArquivo {
 public:
  explicit TTravaFlock(int fd) : FFd(fd) {}
  ~TTravaFlock() override { ::close(FFd); }

 private:
  int FFd;
};

// The Firebird server holds an exclusive flock on every database file it has open and refuses to open a
// file whose lock it cannot take; so the lock is free exactly when the server has let the file go.
std::unique_ptr<ITravaArquivo> tentarTravar(const fs::path& arquivo, bool& ocupado) {
  TDescritor fd(::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) falhaSistema(errno, "Falha ao abrir " + arquivo.string());
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::make_unique<TTravaFlock>(fd.liberar());
  ocupado = errno == EWOULDBLOCK || errno == EINTR;
  if (!ocupado) falhaSistema(errno, "Falha ao travar " + arquivo.string());
  return nullptr;
}

#endif

}  // namespace

void sincronizarNoDisco(const fs::path& arquivo) {
  sincronizarConteudo(arquivo);
  sincronizarPasta(arquivo.parent_path());
}

fs::path TArquivosBanco::copiarParaTemporario(const fs::path& origem, const fs::path& modelo) {
  // A unique name beside the live file, so the final rename stays within one file system.
  for (int tentativa = 0;; ++tentativa) {
    fs::path temporario = modelo;
    temporario += "." + sufixoAleatorio() + ".tmp";
    try {
      copiarArquivo(origem, temporario, modelo);
      return temporario;
    } catch (const std::system_error& e) {
      if (e.code().value() == EEXIST && tentativa < 10) continue;  // the name was taken: not our file
      if (e.code().value() != EEXIST) remover(temporario);
      throw;
    }
  }
}

std::unique_ptr<ITravaArquivo> TArquivosBanco::travarExclusivo(const fs::path& arquivo,
                                                               std::chrono::milliseconds espera) {
  auto limite = std::chrono::steady_clock::now() + espera;
  for (;;) {
    bool ocupado = false;
    if (auto trava = tentarTravar(arquivo, ocupado)) return trava;
    if (std::chrono::steady_clock::now() >= limite)
      throw std::runtime_error("O servidor ainda mantém o banco aberto: " + arquivo.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void TArquivosBanco::renomear(const fs::path& de, const fs::path& para) {
  renomearSubstituindo(de, para);
  sincronizarPasta(para.parent_path());
}

void TArquivosBanco::trocar(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  platform::exchangeFiles(a, b, ec);
  if (ec) falhaSistema(ec.value(), "Falha ao trocar " + a.string() + " e " + b.string());
  sincronizarPasta(b.parent_path());
}

void TArquivosBanco::remover(const fs::path& arquivo) noexcept {
  std::error_code ec;
  fs::remove(arquivo, ec);
}

}  // namespace velto
