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
#include "support/ProgramasLinuxWine.h"
#include "support/TinyproxyFixture.h"

namespace velto::test {

namespace fs = std::filesystem;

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
            "exec </dev/null >" + shellQuote(proxyPath(FDir / "tinyproxy.out")) + " 2>&1\n" + shellQuote(kProgram) +
                " -d -c " + shellQuote(proxyPath(FDir / "tinyproxy.conf")) + " &\n" + "echo $! >" +
                shellQuote(proxyPath(FDir / "tinyproxy.child.new")) + "\n" + "mv " +
                shellQuote(proxyPath(FDir / "tinyproxy.child.new")) + " " + shellQuote(proxyPath(pidFile)) + "\n" +
                "wait $!\n" + "echo $? >" + shellQuote(proxyPath(exitFile)) + "\n");
  startLinuxProgram("/bin/sh", {proxyPath(FDir / "tinyproxy.sh")});
  if (!aguardarAte([&] { return fs::exists(pidFile); }, std::chrono::seconds(10), std::chrono::milliseconds(10)))
    throw std::runtime_error("tinyproxy's shell did not start");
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
    if (aguardarAte([&] { return fs::exists(exitFile); }, std::chrono::seconds(5), std::chrono::milliseconds(10)))
      break;
  }
  FPid = -1;
}

}  // namespace velto::test
