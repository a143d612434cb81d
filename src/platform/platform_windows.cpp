#include "platform/Platform.h"

#include "platform/WindowsApi.h"
#include "platform/MensagensEventos.h"

#include <shellapi.h>
#include <aclapi.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace velto::platform {

namespace fs = std::filesystem;

// ---- Text and paths ----------------------------------------------------------------------------

std::wstring utf16FromUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string utf8FromUtf16(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

fs::path pathFromUtf8(std::string_view utf8) { return fs::path(utf16FromUtf8(utf8)); }

std::string utf8FromPath(const fs::path& path) { return utf8FromUtf16(path.native()); }

std::vector<std::string> commandLineArguments(int, char**) {
  int quantos = 0;
  LPWSTR* argumentos = ::CommandLineToArgvW(::GetCommandLineW(), &quantos);
  if (!argumentos) return {};
  std::vector<std::string> r;
  for (int i = 1; i < quantos; ++i) r.push_back(utf8FromUtf16(argumentos[i]));
  ::LocalFree(argumentos);
  return r;
}

std::string systemMessage(DWORD code, LANGID language) {
  wchar_t* texto = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, language, reinterpret_cast<LPWSTR>(&texto), 0, nullptr);
  std::wstring mensagem(texto ? texto : L"", n);
  if (texto) ::LocalFree(texto);
  while (!mensagem.empty() && (mensagem.back() == L'\n' || mensagem.back() == L'\r' || mensagem.back() == L' ' ||
                               mensagem.back() == L'.'))
    mensagem.pop_back();
  if (mensagem.empty()) return "erro " + std::to_string(code);
  return utf8FromUtf16(mensagem);
}

namespace {

class TSystemCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "system"; }
  std::string message(int code) const override { return systemMessage(static_cast<DWORD>(code)); }
  std::error_condition default_error_condition(int code) const noexcept override {
    return std::system_category().default_error_condition(code);
  }
};

}  // namespace

const std::error_category& systemCategory() {
  static const TSystemCategory categoria;
  return categoria;
}

std::string errorMessage(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == systemCategory())
    return systemMessage(static_cast<DWORD>(ec.value()));
  return ec.message();
}

std::string fileNameKey(std::string_view utf8Name) {
  std::wstring wide = utf16FromUtf8(utf8Name);
  if (!wide.empty()) ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return utf8FromUtf16(wide);
}

namespace {

// A handle closed when it goes out of scope.
class THandle {
 public:
  explicit THandle(HANDLE h = INVALID_HANDLE_VALUE) : FHandle(h) {}
  ~THandle() { reset(); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE get() const { return FHandle; }
  bool valid() const { return FHandle != INVALID_HANDLE_VALUE && FHandle != nullptr; }
  HANDLE release() { return std::exchange(FHandle, INVALID_HANDLE_VALUE); }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (valid()) ::CloseHandle(FHandle);
    FHandle = h;
  }

 private:
  HANDLE FHandle;
};

std::chrono::system_clock::time_point fromFileTime(const FILETIME& ft) {
  // 100 ns ticks since 1601-01-01; the Unix epoch is 11644473600 s later.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const auto sinceUnix = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(
      static_cast<std::int64_t>(ticks) - 116444736000000000LL);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceUnix));
}

std::int64_t fileTimeNs(const FILETIME& ft) {
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<std::int64_t>(ticks) * 100;
}

// errno for the C-runtime style calls of the log file.
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

std::string randomSuffix() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}", rd(), rd());
}

}  // namespace

// ---- Files and the process ---------------------------------------------------------------------

fs::path executablePath() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return fs::path(buffer);
}

fs::path executableDir() {
  const fs::path exe = executablePath();
  if (exe.empty()) return fs::current_path();
  return exe.parent_path();
}

fs::path temporaryDir() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return fs::temp_directory_path();
  return fs::path(std::wstring(buffer, n));
}

std::string programFileName(std::string_view baseName) { return std::string(baseName) + ".exe"; }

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

void exchangeFiles(const fs::path&, const fs::path&, std::error_code& ec) {
  // Windows has no call that swaps two files in one step.
  ec = std::make_error_code(std::errc::operation_not_supported);
}

bool debuggerAttached() { return ::IsDebuggerPresent() != FALSE; }

std::tm localTime(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::localtime_s(&tm, &t);
  return tm;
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
  DWORD result = ::GetNamedSecurityInfoW(replaced.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, &dacl, nullptr, &descriptor);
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

int openLogForAppend(const fs::path& file, std::chrono::milliseconds wait) {
  // Others may read the file while a line is written, but not write it.
  const auto limit = std::chrono::steady_clock::now() + wait;
  for (;;) {
    HANDLE h = ::CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_APPEND | _O_BINARY);
      if (fd < 0) ::CloseHandle(h);
      return fd;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION || std::chrono::steady_clock::now() >= limit) {
      errno = errnoOf(error);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::ptrdiff_t writeFd(int fd, const void* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

int closeFd(int fd) { return ::_close(fd); }

std::int64_t fileSizeOf(int fd) { return ::_lseeki64(fd, 0, SEEK_END); }

bool truncateFd(int fd, std::int64_t size) { return ::_chsize_s(fd, size) == 0; }

void writeToStandardError(std::string_view text) { writeToStandard(TStandardStream::error, text); }

bool writeToStandard(TStandardStream stream, std::string_view utf8) {
  const HANDLE h = ::GetStdHandle(stream == TStandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD modo = 0;
  if (::GetConsoleMode(h, &modo)) {
    // RUN redraws its progress line with the terminal's escapes, which a console takes once asked to.
    if (!(modo & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) ::SetConsoleMode(h, modo | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    const std::wstring texto = utf16FromUtf8(utf8);
    std::size_t feito = 0;
    while (feito < texto.size()) {
      // A console takes a limited amount per call on older systems.
      const DWORD parte = static_cast<DWORD>(std::min<std::size_t>(texto.size() - feito, 8192));
      DWORD escrito = 0;
      if (!::WriteConsoleW(h, texto.data() + feito, parte, &escrito, nullptr) || escrito == 0) return false;
      feito += escrito;
    }
    return true;
  }
  std::size_t feito = 0;
  while (feito < utf8.size()) {
    const DWORD parte = static_cast<DWORD>(std::min<std::size_t>(utf8.size() - feito, 1u << 20));
    DWORD escrito = 0;
    if (!::WriteFile(h, utf8.data() + feito, parte, &escrito, nullptr) || escrito == 0) return false;
    feito += escrito;
  }
  return true;
}

std::string firebirdClientLibrary() { return "FBCLIENT.DLL"; }

void* loadSharedLibrary(const std::string& name, std::string& error) {
  HMODULE h = ::LoadLibraryW(utf16FromUtf8(name).c_str());
  if (!h) {
    const DWORD codigo = ::GetLastError();
    error = errorMessage({static_cast<int>(codigo), systemCategory()}) + " (código de erro " + std::to_string(codigo) + ")";
  }
  return reinterpret_cast<void*>(h);
}

void* sharedLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

// The client stays loaded for the life of the process: its own threads may still be running.
void releaseSharedLibrary(void*) {}

void withUtf8FileNames(const std::function<void()>& action) { action(); }

std::vector<std::pair<std::string, std::string>> firebirdToolEnvironment() { return {}; }
namespace {

// The word size of a library image mapped as plain data (LoadLibraryEx with LOAD_LIBRARY_AS_DATAFILE):
// "32 bits", "64 bits", or empty when its headers do not say.
std::string wordSizeOf(HMODULE dataFile) {
  // The handle of a data file is its mapped base with the low bits set.
  const auto* base = reinterpret_cast<const unsigned char*>(reinterpret_cast<std::uintptr_t>(dataFile) &
                                                              ~static_cast<std::uintptr_t>(3));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 || dos->e_lfanew > 4096) return "";
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return "";
  switch (nt->FileHeader.Machine) {
    case IMAGE_FILE_MACHINE_I386: return "32 bits";
    case IMAGE_FILE_MACHINE_AMD64: return "64 bits";
    default: return "";
  }
}

}  // namespace

TLibraryProbe probeSharedLibrary(const std::string& name) {
  TLibraryProbe probe;
  const std::wstring wide = utf16FromUtf8(name);
  if (HMODULE h = ::LoadLibraryW(wide.c_str())) {
    probe.result = TLibraryLoad::loaded;
    std::wstring file(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(h, file.data(), static_cast<DWORD>(file.size()));
    if (n > 0 && n < file.size()) probe.file = fs::path(file.substr(0, n));
    return probe;
  }
  const DWORD error = ::GetLastError();
  probe.detail = lastError().message() + " (código de erro " + std::to_string(error) + ")";
  // Found as a file of any kind? Then the failure is the file's, or that of a library it needs.
  HMODULE data = ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!data) {
    if (error == ERROR_MOD_NOT_FOUND) probe.result = TLibraryLoad::missing;
    return probe;
  }
  const std::string wordSize = wordSizeOf(data);
  ::FreeLibrary(data);
  if (error == ERROR_BAD_EXE_FORMAT && !wordSize.empty() && wordSize != "64 bits") {
    probe.result = TLibraryLoad::wrongArchitecture;
    probe.detail = "a biblioteca encontrada é de " + wordSize + "; " + probe.detail;
  } else if (error == ERROR_MOD_NOT_FOUND) {
    probe.detail = "falta uma DLL de que ela depende (como msvcr*.dll, msvcp*.dll ou vcruntime*.dll); " + probe.detail;
  }
  return probe;
}

std::string searchedPlaces(TSuiteComponent component, const fs::path& executableFolder) {
  const std::string folder = utf8FromPath(executableFolder);
  if (component == TSuiteComponent::firebirdClient)
    return "ao lado do executável (" + folder + "), na pasta do sistema e no PATH";
  return "ao lado do executável (" + folder + ") e no PATH";
}

std::string installAdvice(TSuiteComponent component, const fs::path& executableFolder) {
  const std::string folder = utf8FromPath(executableFolder);
  switch (component) {
    case TSuiteComponent::gbak:
      return "copie gbak.exe e fbclient.dll, de 64 bits, da pasta de instalação do Firebird (por exemplo "
             "C:\\Program Files\\Firebird\\Firebird_3_0) para " + folder;
    case TSuiteComponent::sevenZip:
      return "copie 7z.exe e 7z.dll, de 64 bits, da pasta do 7-Zip (C:\\Program Files\\7-Zip) para " + folder;
    case TSuiteComponent::firebirdClient: break;
  }
  return "copie fbclient.dll de 64 bits, com as DLLs msvc*.dll e vcruntime*.dll que estiverem ao lado dela, da "
         "pasta de instalação do Firebird (por exemplo C:\\Program Files\\Firebird\\Firebird_3_0) para " + folder;
}

std::string wrongArchitectureAdvice(const fs::path& executableFolder) {
  return "o serviço é de 64 bits: troque-a pela fbclient.dll de 64 bits de uma instalação do Firebird de 64 bits "
         "(as de 32 bits ficam em WOW64\\ ou numa instalação de 32 bits) e ponha-a em " +
         utf8FromPath(executableFolder);
}

fs::path createPrivateDir(const fs::path& parent, const std::string& prefix, std::error_code& ec) {
  ec.clear();
  // The user's temporary folder is the user's own; a name that exists is never reused.
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    const fs::path pasta = parent / pathFromUtf8(prefix + randomSuffix().substr(0, 6));
    if (::CreateDirectoryW(pasta.c_str(), nullptr)) return pasta;
    const DWORD erro = ::GetLastError();
    if (erro != ERROR_ALREADY_EXISTS) {
      ec.assign(errnoOf(erro), std::generic_category());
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
    if (name.size() != prefix.size() + 16 || fileNameKey(utf8FromPath(name.substr(0, prefix.size()))) !=
                                                  fileNameKey(utf8FromPath(prefix)))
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

// ---- Child processes ---------------------------------------------------------------------------

namespace {

// Quotes one argument so that the program's C runtime reads it back as it is (the rules of
// CommandLineToArgvW): blanks and quotes inside, backslashes before a quote doubled.
std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    out += arg[i];
  }
  out += L'"';
  return out;
}

std::wstring upper(std::wstring s) {
  for (auto& c : s)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return s;
}

// A command line that runs a batch file goes through the command interpreter, as it must on Windows;
// one that already names it is left as it is.
std::wstring withBatchRule(const std::wstring& commandLine) {
  const std::wstring u = upper(commandLine);
  if (u.find(L".BAT") == std::wstring::npos || u.find(L"CMD.EXE /C ") != std::wstring::npos) return commandLine;
  // The outer quotes keep the interpreter from taking the line's own first and last quote away.
  return L"cmd.exe /C \"" + commandLine + L"\"";
}

std::vector<wchar_t> childEnvironment(const std::vector<std::pair<std::string, std::string>>& extraEnv) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
      std::wstring entry(p);
      const std::wstring name = upper(entry.substr(0, entry.find(L'=', 1)));
      bool replaced = false;
      for (const auto& [n, value] : extraEnv) replaced = replaced || upper(utf16FromUtf8(n)) == name;
      if (!replaced) entries.push_back(entry);
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : extraEnv) entries.push_back(utf16FromUtf8(name + "=" + value));
  std::vector<wchar_t> out;
  for (const auto& e : entries) {
    out.insert(out.end(), e.begin(), e.end());
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

// The tool writes in the console's code page; everything of ours is UTF-8.
std::string fromConsoleCodePage(std::string_view bytes) {
  UINT cp = ::GetConsoleOutputCP();
  if (cp == 0) cp = ::GetOEMCP();
  if (cp == CP_UTF8 || bytes.empty()) return std::string(bytes);
  const int n = ::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), n);
  return utf8FromUtf16(wide);
}

}  // namespace

ChildResult runChild(const fs::path& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& extraEnv,
                     const std::function<void(std::string_view)>& onOutput, const ChildLimits& limits) {
  ChildResult result;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readRaw = nullptr, writeRaw = nullptr;
  if (!::CreatePipe(&readRaw, &writeRaw, &inheritable, 1 << 16)) {
    result.startError = lastError().message();
    return result;
  }
  THandle readEnd(readRaw), writeEnd(writeRaw);
  ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  THandle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                            nullptr));

  // Only the pipe and NUL reach the child, whatever else this process holds inheritable.
  HANDLE inherited[2] = {writeEnd.get(), nul.get()};
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuffer(attrSize);
  auto* attrList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
  if (!::InitializeProcThreadAttributeList(attrList, 1, 0, &attrSize) ||
      !::UpdateProcThreadAttribute(attrList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   nul.valid() ? sizeof inherited : sizeof(HANDLE), nullptr, nullptr)) {
    result.startError = lastError().message();
    return result;
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul.valid() ? nul.get() : nullptr;
  si.StartupInfo.hStdOutput = writeEnd.get();
  si.StartupInfo.hStdError = writeEnd.get();
  si.lpAttributeList = attrList;

  std::wstring commandLine = quoteArgument(program.native());
  for (const auto& a : args) commandLine += L" " + quoteArgument(utf16FromUtf8(a));
  commandLine = withBatchRule(commandLine);
  std::vector<wchar_t> env = childEnvironment(extraEnv);

  // The job holds the tool and whatever it starts, so that ending it ends them all.
  THandle job(::CreateJobObjectW(nullptr, nullptr));
  PROCESS_INFORMATION pi{};
  const BOOL created = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED |
                                            EXTENDED_STARTUPINFO_PRESENT,
                                        env.data(), nullptr, &si.StartupInfo, &pi);
  const DWORD createError = ::GetLastError();
  ::DeleteProcThreadAttributeList(attrList);
  // Only the child holds the write end from now on.
  writeEnd.reset();
  nul.reset();
  if (!created) {
    result.startError = errorMessage({static_cast<int>(createError), systemCategory()});
    return result;
  }
  THandle process(pi.hProcess), thread(pi.hThread);
  if (job.valid()) ::AssignProcessToJobObject(job.get(), process.get());
  ::ResumeThread(thread.get());
  result.started = true;

  using Clock = std::chrono::steady_clock;
  const auto startedAt = Clock::now();
  bool ended = false;
  auto endTree = [&] {
    if (job.valid()) ::TerminateJobObject(job.get(), 1);
    else ::TerminateProcess(process.get(), 1);
    ended = true;
  };
  auto enforceLimits = [&] {
    if (ended) return;
    if (limits.timeout.count() > 0 && Clock::now() - startedAt >= limits.timeout) result.timedOut = true;
    else if (limits.stopRequested && limits.stopRequested()) result.stopped = true;
    else return;
    endTree();
  };

  try {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr)) break;  // all writers gone
      if (available > 0) {
        DWORD n = 0;
        if (!::ReadFile(readEnd.get(), buffer.data(), std::min<DWORD>(available, static_cast<DWORD>(buffer.size())), &n,
                        nullptr) ||
            n == 0)
          break;
        onOutput(fromConsoleCodePage(std::string_view(buffer.data(), n)));
        continue;
      }
      // The child is gone and nothing is left to read: whatever it started keeps no pass waiting.
      if (::WaitForSingleObject(process.get(), 20) == WAIT_OBJECT_0) {
        if (!::PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
        continue;
      }
      enforceLimits();
    }
  } catch (...) {
    readEnd.reset();
    if (!ended) endTree();
    ::WaitForSingleObject(process.get(), INFINITE);
    throw;
  }
  readEnd.reset();
  for (;;) {
    if (::WaitForSingleObject(process.get(), 50) == WAIT_OBJECT_0) break;
    enforceLimits();
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  if (!ended) {
    result.exited = true;
    result.exitCode = static_cast<int>(code);
  }
  return result;
}

bool isRunnableFile(const fs::path& file) {
  const DWORD attrs = ::GetFileAttributesW(file.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

fs::path findInSearchPath(std::string_view fileName) {
  const wchar_t* path = ::_wgetenv(L"PATH");
  if (!path || fileName.empty()) return {};
  std::wstring_view rest(path);
  const fs::path name = pathFromUtf8(fileName);
  while (!rest.empty()) {
    const auto sep = rest.find(L';');
    std::wstring_view dir = rest.substr(0, sep);
    rest = sep == std::wstring_view::npos ? std::wstring_view{} : rest.substr(sep + 1);
    if (dir.empty()) continue;
    fs::path candidate = fs::path(std::wstring(dir)) / name;
    if (isRunnableFile(candidate)) return candidate;
  }
  return {};
}

// The file calls of this layer and of std::filesystem report the system's own error codes.
bool isFileInUse(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == systemCategory())
    return ec.value() == ERROR_SHARING_VIOLATION || ec.value() == ERROR_LOCK_VIOLATION;
  return ec == std::errc::device_or_resource_busy;
}

// ---- Service host ------------------------------------------------------------------------------
// The service thread tells its state to the control handler of runUnderServiceManager, which reports it
// to the service manager; outside the manager there is none and the calls do nothing.

namespace {

// Set by the service thread for the time the service runs; read only by the same thread.
std::atomic<TServiceControlHandler*> gControlHandler{nullptr};

}  // namespace

void serviceNotifyReady() {
  if (auto* handler = gControlHandler.load()) handler->ready();
}

// The manager has no place for a line of text.
void serviceNotifyStatus(const std::string&) {}

void serviceNotifyStopping() {
  if (auto* handler = gControlHandler.load()) handler->stopping();
}

void serviceExtendTimeout(std::chrono::microseconds extra) {
  if (auto* handler = gControlHandler.load())
    handler->stopping(std::chrono::duration_cast<std::chrono::milliseconds>(extra));
}

namespace {
bool setPreshutdownTimeout(SC_HANDLE service, std::chrono::seconds timeout) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  SERVICE_PRESHUTDOWN_INFO preshutdown{static_cast<DWORD>(std::min<std::int64_t>(ms, MAXDWORD - 1))};
  return ::ChangeServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown) != FALSE;
}
}  // namespace

void serviceSetShutdownTimeout(const std::string& name, std::chrono::seconds timeout) {
  if (!gControlHandler.load()) return;
  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.h) return;
  TScHandle service(::OpenServiceW(manager.h, utf16FromUtf8(name).c_str(), SERVICE_CHANGE_CONFIG));
  if (service.h) setPreshutdownTimeout(service.h, timeout);
}

void reportServiceError(const std::string& source, const std::string& text) {
  // The source stays open for the life of the process; the event log is only told when it can be.
  static std::mutex mutex;
  static std::string openSource;
  static HANDLE handle = nullptr;
  std::lock_guard lock(mutex);
  if (!handle || openSource != source) {
    if (handle) ::DeregisterEventSource(handle);
    handle = ::RegisterEventSourceW(nullptr, utf16FromUtf8(source).c_str());
    openSource = source;
    if (!handle) return;
  }
  const std::wstring wide = utf16FromUtf8(text);
  LPCWSTR strings[] = {wide.c_str()};
  // The one message of the executable's table, which shows the text as it is.
  ::ReportEventW(handle, EVENTLOG_ERROR_TYPE, 0, VELTO_EVENTO_TEXTO, nullptr, 1, 0, strings, nullptr);
}

bool startedByServiceManager() {
  THandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return false;
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  std::wstring parentName;
  // Two passes: the parent may come before this process in the list.
  for (int pass = 0; pass < 2; ++pass) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
      if (pass == 0 && entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
      if (pass == 1 && parent != 0 && entry.th32ProcessID == parent) parentName = entry.szExeFile;
    }
    if (parent == 0) return false;
  }
  const std::wstring base = fs::path(parentName).filename().native();
  return fileNameKey(utf8FromUtf16(base)) == fileNameKey("services.exe");
}

namespace {

// Reports to the service manager through the handle of the control handler's registration.
class TScmStatusSink final : public IServiceStatusSink {
 public:
  SERVICE_STATUS_HANDLE handle = nullptr;

  void report(const TServiceStatus& status) override {
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    switch (status.state) {
      case TServiceState::startPending: s.dwCurrentState = SERVICE_START_PENDING; break;
      case TServiceState::running:
        s.dwCurrentState = SERVICE_RUNNING;
        s.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;
        break;
      case TServiceState::stopPending: s.dwCurrentState = SERVICE_STOP_PENDING; break;
      case TServiceState::stopped: s.dwCurrentState = SERVICE_STOPPED; break;
    }
    s.dwWin32ExitCode = status.serviceExitCode != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    s.dwServiceSpecificExitCode = status.serviceExitCode;
    s.dwCheckPoint = status.checkPoint;
    s.dwWaitHint = static_cast<DWORD>(status.waitHint.count());
    ::SetServiceStatus(handle, &s);
  }
};

// What the dispatcher's threads share with runUnderServiceManager, which outlives them both.
struct TServiceHost {
  std::wstring name;
  IHostedService* service = nullptr;
  TScmStatusSink sink;
  std::optional<TServiceControlHandler> handler;
  std::optional<bool> result;
};
TServiceHost* gServiceHost = nullptr;

DWORD WINAPI serviceControl(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto& handler = *static_cast<TServiceControlHandler*>(context);
  TServiceControl request = TServiceControl::other;
  switch (control) {
    case SERVICE_CONTROL_STOP: request = TServiceControl::stop; break;
    case SERVICE_CONTROL_SHUTDOWN: request = TServiceControl::shutdown; break;
    case SERVICE_CONTROL_PRESHUTDOWN: request = TServiceControl::preshutdown; break;
    case SERVICE_CONTROL_INTERROGATE: request = TServiceControl::interrogate; break;
    default: break;
  }
  return handler.control(request) ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

// The service thread: the service runs here, from START_PENDING to STOPPED.
void WINAPI serviceMain(DWORD, LPWSTR*) {
  TServiceHost& host = *gServiceHost;
  host.handler.emplace(host.sink, *host.service);
  host.sink.handle = ::RegisterServiceCtrlHandlerExW(host.name.c_str(), serviceControl, &*host.handler);
  if (!host.sink.handle) {
    host.result = false;
    return;
  }
  host.handler->starting();
  gControlHandler = &*host.handler;
  bool ok = false;
  try {
    ok = host.service->run();
  } catch (...) {
    ok = false;
  }
  gControlHandler = nullptr;
  host.result = ok;
  host.handler->stopped(ok);
}

}  // namespace

std::optional<bool> runUnderServiceManager(const std::string& name, IHostedService& service) {
  if (!startedByServiceManager()) return std::nullopt;
  TServiceHost host;
  host.name = utf16FromUtf8(name);
  host.service = &service;
  gServiceHost = &host;
  SERVICE_TABLE_ENTRYW table[] = {{host.name.data(), serviceMain}, {nullptr, nullptr}};
  const BOOL dispatched = ::StartServiceCtrlDispatcherW(table);
  const DWORD error = ::GetLastError();
  gServiceHost = nullptr;
  if (dispatched) return host.result.value_or(false);
  // A parent of that name that is not the manager: the process runs in the foreground after all.
  if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return std::nullopt;
  throw std::system_error(static_cast<int>(error), systemCategory(), "StartServiceCtrlDispatcherW");
}

// New files take the permissions of their folder.
void restrictNewFilesToOwner() {}

bool standardOutputIsTerminal() {
  DWORD modo = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &modo) != FALSE;
}

int terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
  return 80;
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

void ignoreBrokenPipes() {}

TSinaisBloqueados::TSinaisBloqueados() {}
TSinaisBloqueados::~TSinaisBloqueados() {}

namespace {

std::mutex gShutdownMutex;
std::function<void()>* gOnShutdown = nullptr;

BOOL WINAPI consoleControl(DWORD kind) {
  if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && kind != CTRL_CLOSE_EVENT && kind != CTRL_SHUTDOWN_EVENT)
    return FALSE;
  std::function<void()> handler;
  {
    std::lock_guard lock(gShutdownMutex);
    if (!gOnShutdown) return FALSE;
    handler = *gOnShutdown;
  }
  // Already a thread of its own, started by the system for this event.
  handler();
  return TRUE;
}

}  // namespace

struct TShutdownSignals::TImpl {
  std::function<void()> onShutdown;
};

TShutdownSignals::TShutdownSignals(std::function<void()> onShutdown) : FImpl(std::make_unique<TImpl>()) {
  FImpl->onShutdown = std::move(onShutdown);
  std::lock_guard lock(gShutdownMutex);
  gOnShutdown = &FImpl->onShutdown;
  ::SetConsoleCtrlHandler(consoleControl, TRUE);
}

TShutdownSignals::~TShutdownSignals() {
  ::SetConsoleCtrlHandler(consoleControl, FALSE);
  std::lock_guard lock(gShutdownMutex);
  gOnShutdown = nullptr;
}

namespace {

[[noreturn]] void failService(const std::string& what) {
  throw std::runtime_error(what + ": " + lastError().message());
}

std::wstring eventSourceKey(const std::string& source) {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + utf16FromUtf8(source);
}

// The source's key names the executable as its message file, so the Event Viewer shows each event's
// text as it is instead of saying that the description cannot be found.
void registerEventSource(const std::string& source, const fs::path& messageFile) {
  HKEY key = nullptr;
  LONG result = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, eventSourceKey(source).c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (result == ERROR_SUCCESS) {
    const std::wstring file = messageFile.native();
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    result = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                              static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
    if (result == ERROR_SUCCESS)
      result = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                                sizeof types);
    ::RegCloseKey(key);
  }
  if (result != ERROR_SUCCESS)
    throw std::runtime_error("Não foi possível registrar a origem " + source + " do log de eventos: " +
                             std::error_code(static_cast<int>(result), std::system_category()).message());
}

// A source that is not there is already removed.
void removeEventSource(const std::string& source) {
  const LONG result = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, eventSourceKey(source).c_str());
  if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
    throw std::runtime_error("Não foi possível remover a origem " + source + " do log de eventos: " +
                             std::error_code(static_cast<int>(result), std::system_category()).message());
}

// Description, restart after a failure and the time a shutdown gives the service.
void configureService(SC_HANDLE service, const TServiceRegistration& reg) {
  if (!reg.description.empty()) {
    std::wstring text = utf16FromUtf8(reg.description);
    SERVICE_DESCRIPTIONW description{text.data()};
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description))
      failService("Não foi possível definir a descrição do serviço " + reg.name);
  }
  if (reg.restartDelay.count() > 0) {
    // Restarted after each of the first three failures of a day; the count starts again a day later.
    const DWORD delay = static_cast<DWORD>(std::chrono::milliseconds(reg.restartDelay).count());
    SC_ACTION actions[] = {{SC_ACTION_RESTART, delay}, {SC_ACTION_RESTART, delay}, {SC_ACTION_RESTART, delay}};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = static_cast<DWORD>(std::size(actions));
    failure.lpsaActions = actions;
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
      failService("Não foi possível definir a recuperação do serviço " + reg.name);
    // Also when the service ends with its own exit code (a failed pass loop, a lock held elsewhere), as
    // systemd's Restart=on-failure does, and not only when the process dies. A manager that does not know
    // the setting (wine's) keeps the rest.
    SERVICE_FAILURE_ACTIONS_FLAG onExitCode{TRUE};
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onExitCode) &&
        ::GetLastError() != ERROR_INVALID_LEVEL)
      failService("Não foi possível definir a recuperação do serviço " + reg.name);
  }
  if (reg.shutdownTimeout.count() > 0) {
    if (!setPreshutdownTimeout(service, reg.shutdownTimeout))
      failService("Não foi possível definir o prazo de desligamento do serviço " + reg.name);
  }
}

}  // namespace

std::string installService(const TServiceRegistration& reg) {
  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager.h) failService("Não foi possível abrir o gerenciador de serviços");
  const std::wstring command = L"\"" + reg.executable.native() + L"\"";
  TScHandle service(::CreateServiceW(manager.h, utf16FromUtf8(reg.name).c_str(), utf16FromUtf8(reg.displayName).c_str(),
                                     SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                     SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service.h) failService("Não foi possível instalar o serviço " + reg.name);
  // Half a registration is none: a failure from here on takes the service away again, so that INSTALL can
  // simply be run once more.
  try {
    configureService(service.h, reg);
    if (!reg.eventSource.empty()) registerEventSource(reg.eventSource, reg.executable);
  } catch (...) {
    ::DeleteService(service.h);
    throw;
  }
  return {};
}

void uninstallService(const TServiceRegistration& reg) {
  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.h) failService("Não foi possível abrir o gerenciador de serviços");
  TScHandle service(::OpenServiceW(manager.h, utf16FromUtf8(reg.name).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service.h) failService("O serviço " + reg.name + " não está instalado");
  SERVICE_STATUS status{};
  ::ControlService(service.h, SERVICE_CONTROL_STOP, &status);
  if (!::DeleteService(service.h)) failService("Não foi possível remover o serviço " + reg.name);
  if (!reg.eventSource.empty()) removeEventSource(reg.eventSource);
}

// ---- Exclusive lock on a file ------------------------------------------------------------------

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
  if (!::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &farAway)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION) return nullptr;
    throw std::system_error(static_cast<int>(error), systemCategory(), utf8FromPath(file));
  }
  const std::string pid = std::to_string(::GetCurrentProcessId()) + "\r\n";
  ::SetEndOfFile(h.get());
  DWORD n = 0;
  ::WriteFile(h.get(), pid.data(), static_cast<DWORD>(pid.size()), &n, nullptr);
  auto impl = std::make_unique<TImpl>();
  impl->h = h.release();
  return std::unique_ptr<TFileLock>(new TFileLock(std::move(impl)));
}

}  // namespace velto::platform
