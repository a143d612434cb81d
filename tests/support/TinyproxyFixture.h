#pragma once
// A real HTTP proxy for the tests: Debian's tinyproxy, run in the foreground on 127.0.0.1 at a free port
// with its configuration, log and pid file in a temporary folder, stopped when the object goes. The
// Windows test programs run under wine, which starts the same Linux program for them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "support/ProcessoTeste.h"
#include "support/TestSupport.h"

namespace velto::test {

class TTinyproxy {
 public:
  // With a non-empty `user`, the proxy asks for basic authentication with `user` and `password` (both
  // plain tokens: no blanks, no quotes) and answers 407 to anything else. Every request it forwards
  // carries the header "Via: 1.1 <kViaName> (tinyproxy/...)". Throws when the proxy does not start.
  explicit TTinyproxy(std::string user = {}, std::string password = {});
  ~TTinyproxy();
  TTinyproxy(const TTinyproxy&) = delete;
  TTinyproxy& operator=(const TTinyproxy&) = delete;

  static constexpr const char* kViaName = "velto-test-proxy";
  static constexpr const char* kProgram = "/usr/bin/tinyproxy";

  int port() const { return FPort; }
  // The proxy's own log, to explain a failing test.
  std::string log() const;

 private:
  bool tryStart(const std::string& user, const std::string& password);
  // What differs between the systems: a path of this program as tinyproxy sees it, and the process.
  static std::string proxyPath(const std::filesystem::path& path);
  // Runs kProgram with tinyproxy.conf of the folder, its output into tinyproxy.out; throws when it cannot.
  void startProcess();
  bool processEnded();
  void stopProcess();

  TTempDir FDir;
  std::int64_t FPid = -1;                     // Windows: the proxy's process id while it runs
  std::unique_ptr<TProcessoTeste> FProcesso;  // Linux: the proxy while it runs
  int FPort = 0;
};

}  // namespace velto::test
