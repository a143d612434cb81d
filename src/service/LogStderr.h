#pragma once
// Copies each log line to standard error, where the systemd journal picks it up; error lines also go to
// the Windows event log.

#include <string>

#include "log/Log.h"

namespace velto {

// An error line for standard error and the system's log, also from outside the service log.
void escreverErroSistema(const std::string& msg);

class TLogStderr final : public ILog {
 public:
  void info(const std::string& msg) override;
  void error(const std::string& msg) override;
};

}  // namespace velto
