// tinyproxy for the Windows test programs, which run under wine: wine starts a Linux program it is asked
// to run, but gives no handle of it back, so a small shell script starts the proxy with its output in a
// file, notes its process id and, when it ends, its exit status; the proxy is stopped with kill.
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/WindowsApi.h"
#include "support/TinyproxyFixture.h"

namespace velto::test {

namespace fs = std::filesystem;

namespace {

// wine's own conversions between its drive letters and the Linux file system, exported by its kernel32.
using TUnixFileName = char*(CDECL*)(const WCHAR*);
using TDosFileName = WCHAR*(CDECL*)(const char*);

template <typename F>
F wineFunction(const char* name) {
  auto function = reinterpret_cast<F>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name)));
  if (!function) throw std::runtime_error("tinyproxy runs only under wine (no " + std::string(name) + ")");
  return function;
}

std::string unixFileName(const fs::path& path) {
  char* name = wineFunction<TUnixFileName>("wine_get_unix_file_name")(fs::absolute(path).c_str());
  if (!name) throw std::runtime_error("no Linux path for " + path.string());
  std::string result(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

fs::path dosFileName(const std::string& unixName) {
  WCHAR* name = wineFunction<TDosFileName>("wine_get_dos_file_name")(unixName.c_str());
  if (!name) throw std::runtime_error("no wine path for " + unixName);
  fs::path result(name);
  ::HeapFree(::GetProcessHeap(), 0, name);
  return result;
}

// Starts a Linux program with plain arguments (no quotes, no backslashes) and does not wait for it.
void startLinuxProgram(const std::string& program, const std::vector<std::string>& args) {
  std::wstring commandLine = L"\"" + dosFileName(program).wstring() + L"\"";
  for (const auto& a : args) {
    if (a.find_first_of("\"\\") != std::string::npos) throw std::runtime_error("argument not passed as is: " + a);
    commandLine += L" \"" + platform::utf16FromUtf8(a) + L"\"";
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    throw std::runtime_error("cannot start " + program + ": " + platform::lastError().message());
  if (pi.hThread) ::CloseHandle(pi.hThread);
  if (pi.hProcess) ::CloseHandle(pi.hProcess);
}

bool waitForFile(const fs::path& file, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

std::string TTinyproxy::proxyPath(const fs::path& path) { return unixFileName(path); }

void TTinyproxy::startProcess() {
  if (!fs::exists(dosFileName(kProgram))) throw std::runtime_error(std::string(kProgram) + " is not installed");
  const fs::path pidFile = FDir / "tinyproxy.child";
  const fs::path exitFile = FDir / "tinyproxy.exit";
  fs::remove(pidFile);
  fs::remove(exitFile);
  // The shell lets go of this program's standard handles first: a proxy that outlived a crashed test must
  // not hold the output pipe of whoever runs the tests.
  writeFile(FDir / "tinyproxy.sh",
            "exec </dev/null >" + shellQuote(proxyPath(FDir / "tinyproxy.out")) + " 2>&1\n" +
                shellQuote(kProgram) + " -d -c " + shellQuote(proxyPath(FDir / "tinyproxy.conf")) + " &\n" +
                "echo $! >" + shellQuote(proxyPath(FDir / "tinyproxy.child.new")) + "\n" +
                "mv " + shellQuote(proxyPath(FDir / "tinyproxy.child.new")) + " " + shellQuote(proxyPath(pidFile)) +
                "\n" + "wait $!\n" + "echo $? >" + shellQuote(proxyPath(exitFile)) + "\n");
  startLinuxProgram("/bin/sh", {proxyPath(FDir / "tinyproxy.sh")});
  if (!waitForFile(pidFile, std::chrono::seconds(10))) throw std::runtime_error("tinyproxy's shell did not start");
  FPid = std::stoll(readFile(pidFile));
}

bool TTinyproxy::processEnded() {
  if (FPid <= 0) return true;
  if (!fs::exists(FDir / "tinyproxy.exit")) return false;
  FPid = -1;
  return true;
}

void TTinyproxy::stopProcess() {
  if (FPid <= 0) return;
  const fs::path exitFile = FDir / "tinyproxy.exit";
  for (const char* signal : {"TERM", "KILL"}) {
    try {
      startLinuxProgram("/bin/sh", {"-c", std::string("kill -s ") + signal + " " + std::to_string(FPid)});
    } catch (const std::exception&) {
      break;
    }
    if (waitForFile(exitFile, std::chrono::seconds(5))) break;
  }
  FPid = -1;
}

}  // namespace velto::test
