#include "support/TinyproxyFixture.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/TestSockets.h"

namespace velto::test {

namespace {

bool contains(const std::filesystem::path& file, const std::string& text) {
  try {
    return readFile(file).find(text) != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

TTinyproxy::TTinyproxy(std::string user, std::string password) {
  for (int attempt = 0; attempt < 5; ++attempt)
    if (tryStart(user, password)) return;
  throw std::runtime_error("tinyproxy did not start:\n" + log());
}

TTinyproxy::~TTinyproxy() { stopProcess(); }

std::string TTinyproxy::log() const {
  std::string text;
  for (const char* name : {"tinyproxy.log", "tinyproxy.out"}) {
    try {
      text += readFile(FDir / name);
    } catch (const std::exception&) {
    }
  }
  return text;
}

bool TTinyproxy::tryStart(const std::string& user, const std::string& password) {
  // Another process may take the port before tinyproxy binds it; the start then fails and is tried again.
  FPort = portaFechada();
  auto logFile = FDir / "tinyproxy.log";
  std::filesystem::remove(logFile);
  std::string conf = "Port " + std::to_string(FPort) +
                     "\n"
                     "Listen 127.0.0.1\n"
                     "Timeout 60\n"
                     "MaxClients 32\n"
                     "LogLevel Info\n"
                     "LogFile \"" +
                     proxyPath(logFile) +
                     "\"\n"
                     "PidFile \"" +
                     proxyPath(FDir / "tinyproxy.pid") +
                     "\"\n"
                     "ViaProxyName \"" +
                     kViaName +
                     "\"\n"
                     // Clients from the loopback only; upstream servers on the loopback are allowed anyway.
                     "Allow 127.0.0.1\n";
  if (!user.empty()) conf += "BasicAuth " + user + " " + password + "\n";
  writeFile(FDir / "tinyproxy.conf", conf);
  startProcess();

  // Ready once it says it listens; gone when the port was taken or the configuration refused.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (processEnded()) return false;
    if (contains(logFile, "Starting main loop")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stopProcess();
  return false;
}

}  // namespace velto::test
