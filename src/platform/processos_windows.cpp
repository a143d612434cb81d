#include "platform/Processos.h"

#include <algorithm>
#include <cwchar>
#include <mutex>

#include "platform/TextoSistema.h"
#include "platform/WindowsApi.h"

namespace velto::platform {

namespace fs = std::filesystem;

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

std::string programFileName(std::string_view baseName) { return std::string(baseName) + ".exe"; }

bool debuggerAttached() { return ::IsDebuggerPresent() != FALSE; }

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

// New files take the permissions of their folder.
void restrictNewFilesToOwner() {}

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

}  // namespace velto::platform
