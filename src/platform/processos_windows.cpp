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

// A child as spawnChild leaves it, running: the process, its first thread, the job that holds it and
// whatever it starts (invalid where none could be made), and the read end of the pipe its output comes
// through.
struct TSpawnedChild {
  THandle process, thread, job, output;
};

// Starts the program's command line suspended, with NUL as standard input, standard output and standard
// error into one pipe, and no other handle of this process; puts it into a job of its own and resumes it.
// False, with the system's reason in `startError`, when it could not be started.
bool spawnChild(const fs::path& program, std::wstring commandLine,
                const std::vector<std::pair<std::string, std::string>>& extraEnv, TSpawnedChild& child,
                std::string& startError) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readRaw = nullptr, writeRaw = nullptr;
  if (!::CreatePipe(&readRaw, &writeRaw, &inheritable, 1 << 16)) {
    startError = lastError().message();
    return false;
  }
  THandle readEnd(readRaw), writeEnd(writeRaw);
  ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  THandle nul(
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));

  // Only the pipe and NUL reach the child, whatever else this process holds inheritable.
  HANDLE inherited[2] = {writeEnd.get(), nul.get()};
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuffer(attrSize);
  auto* attrList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
  if (!::InitializeProcThreadAttributeList(attrList, 1, 0, &attrSize) ||
      !::UpdateProcThreadAttribute(attrList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   nul.valid() ? sizeof inherited : sizeof(HANDLE), nullptr, nullptr)) {
    startError = lastError().message();
    return false;
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul.valid() ? nul.get() : nullptr;
  si.StartupInfo.hStdOutput = writeEnd.get();
  si.StartupInfo.hStdError = writeEnd.get();
  si.lpAttributeList = attrList;
  std::vector<wchar_t> env = childEnvironment(extraEnv);

  // The job holds the tool and whatever it starts, so that ending it ends them all.
  child.job.reset(::CreateJobObjectW(nullptr, nullptr));
  PROCESS_INFORMATION pi{};
  const BOOL created =
      ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                       env.data(), nullptr, &si.StartupInfo, &pi);
  const DWORD createError = ::GetLastError();
  ::DeleteProcThreadAttributeList(attrList);
  // Only the child holds the write end from now on.
  writeEnd.reset();
  nul.reset();
  if (!created) {
    // "%1 is not a valid Win32 application" names the program.
    startError = systemMessage(createError, 0, utf8FromPath(program));
    return false;
  }
  child.process.reset(pi.hProcess);
  child.thread.reset(pi.hThread);
  child.output.reset(readEnd.release());
  if (child.job.valid()) ::AssignProcessToJobObject(child.job.get(), child.process.get());
  ::ResumeThread(child.thread.get());
  return true;
}

// The limits of one run: ends the child and whatever it started when its time is up or a stop is asked
// for, and collects its exit code into the result.
class TChildLimitsGuard {
 public:
  TChildLimitsGuard(const TSpawnedChild& child, const ChildLimits& limits, ChildResult& result)
      : FChild(child), FLimits(limits), FResult(result), FStartedAt(Clock::now()) {}

  bool ended() const { return FEnded; }

  void endTree() {
    if (FChild.job.valid()) ::TerminateJobObject(FChild.job.get(), 1);
    else ::TerminateProcess(FChild.process.get(), 1);
    FEnded = true;
  }

  void enforce() {
    if (FEnded) return;
    if (FLimits.timeout.count() > 0 && Clock::now() - FStartedAt >= FLimits.timeout) FResult.timedOut = true;
    else if (FLimits.stopRequested && FLimits.stopRequested()) FResult.stopped = true;
    else return;
    endTree();
  }

  // Waits for the child to end, the limits enforced meanwhile, and takes its exit code unless it was ended
  // here.
  void waitForExit() {
    for (;;) {
      if (::WaitForSingleObject(FChild.process.get(), 50) == WAIT_OBJECT_0) break;
      enforce();
    }
    DWORD code = 0;
    ::GetExitCodeProcess(FChild.process.get(), &code);
    if (!FEnded) {
      FResult.exited = true;
      FResult.exitCode = static_cast<int>(code);
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  const TSpawnedChild& FChild;
  const ChildLimits& FLimits;
  ChildResult& FResult;
  const Clock::time_point FStartedAt;
  bool FEnded = false;
};

// Reads the child's output, each block to `onOutput` in UTF-8, until every writer has closed the pipe or
// the child is gone with nothing left to read; the limits are enforced while nothing comes.
void pumpOutput(const TSpawnedChild& child, const std::function<void(std::string_view)>& onOutput,
                TChildLimitsGuard& guard) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(child.output.get(), nullptr, 0, nullptr, &available, nullptr)) break;  // all writers gone
    if (available > 0) {
      DWORD n = 0;
      if (!::ReadFile(child.output.get(), buffer.data(), std::min<DWORD>(available, static_cast<DWORD>(buffer.size())),
                      &n, nullptr) ||
          n == 0)
        break;
      onOutput(fromConsoleCodePage(std::string_view(buffer.data(), n)));
      continue;
    }
    // The child is gone and nothing is left to read: whatever it started keeps no pass waiting.
    if (::WaitForSingleObject(child.process.get(), 20) == WAIT_OBJECT_0) {
      if (!::PeekNamedPipe(child.output.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
      continue;
    }
    guard.enforce();
  }
}

}  // namespace

ChildResult runChild(const fs::path& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& extraEnv,
                     const std::function<void(std::string_view)>& onOutput, const ChildLimits& limits) {
  ChildResult result;
  std::wstring commandLine = quoteArgument(program.native());
  for (const auto& a : args) commandLine += L" " + quoteArgument(utf16FromUtf8(a));
  TSpawnedChild child;
  if (!spawnChild(program, withBatchRule(commandLine), extraEnv, child, result.startError)) return result;
  result.started = true;
  TChildLimitsGuard guard(child, limits, result);
  try {
    pumpOutput(child, onOutput, guard);
  } catch (...) {
    child.output.reset();
    if (!guard.ended()) guard.endTree();
    ::WaitForSingleObject(child.process.get(), INFINITE);
    throw;
  }
  child.output.reset();
  guard.waitForExit();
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
