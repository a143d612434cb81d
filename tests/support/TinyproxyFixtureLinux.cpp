// tinyproxy as a child process of the test.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/TinyproxyFixture.h"

extern char** environ;

namespace velto::test {

std::string TTinyproxy::proxyPath(const std::filesystem::path& path) { return path.string(); }

void TTinyproxy::startProcess() {
  if (!std::filesystem::exists(kProgram)) throw std::runtime_error(std::string(kProgram) + " is not installed");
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
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, kProgram, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run tinyproxy");
  FPid = pid;
}

bool TTinyproxy::processEnded() {
  int status = 0;
  if (FPid <= 0) return true;
  if (::waitpid(static_cast<pid_t>(FPid), &status, WNOHANG) != FPid) return false;
  FPid = -1;
  return true;
}

void TTinyproxy::stopProcess() {
  if (FPid <= 0) return;
  const auto pid = static_cast<pid_t>(FPid);
  ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FPid = -1;
}

}  // namespace velto::test
