#include "support/TinyproxyFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velto::test {

namespace {

// A port that was free a moment ago. Another process may take it before tinyproxy binds it; the start
// then fails and is tried again with a new port.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  if (port == 0) throw std::runtime_error("no free port on 127.0.0.1");
  return port;
}

bool contains(const std::filesystem::path& file, const std::string& text) {
  try {
    return readFile(file).find(text) != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

TTinyproxy::TTinyproxy(std::string user, std::string password) {
  if (!std::filesystem::exists(kProgram)) throw std::runtime_error(std::string(kProgram) + " is not installed");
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
  FPort = freePort();
  auto logFile = FDir / "tinyproxy.log";
  std::filesystem::remove(logFile);
  std::string conf = "Port " + std::to_string(FPort) +
                     "\n"
                     "Listen 127.0.0.1\n"
                     "Timeout 60\n"
                     "MaxClients 32\n"
                     "LogLevel Info\n"
                     "LogFile \"" + logFile.string() + "\"\n"
                     "PidFile \"" + (FDir / "tinyproxy.pid").string() + "\"\n"
                     "ViaProxyName \"" + kViaName + "\"\n"
                     // Clients from the loopback only; upstream servers on the loopback are allowed anyway.
                     "Allow 127.0.0.1\n";
  if (!user.empty()) conf += "BasicAuth " + user + " " + password + "\n";
  writeFile(FDir / "tinyproxy.conf", conf);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = (FDir / "tinyproxy.out").string();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string confPath = (FDir / "tinyproxy.conf").string();
  std::string program = kProgram;
  std::string foreground = "-d";
  std::string confFlag = "-c";
  char* argv[] = {program.data(), foreground.data(), confFlag.data(), confPath.data(), nullptr};
  int rc = ::posix_spawn(&FPid, kProgram, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    FPid = -1;
    throw std::runtime_error("cannot run tinyproxy");
  }

  // Ready once it says it listens; gone when the port was taken or the configuration refused.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      return false;
    }
    if (contains(logFile, "Starting main loop")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stopProcess();
  return false;
}

void TTinyproxy::stopProcess() {
  if (FPid <= 0) return;
  ::kill(FPid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FPid = -1;
}

}  // namespace velto::test
