#pragma once
// Copies each log line to standard error, where the systemd journal picks it up.

#include <string>

#include "log/Log.h"

namespace velto {

class TLogStderr final : public ILog {
 public:
  void info(const std::string& msg) override;
  void error(const std::string& msg) override;
};

}  // namespace velto
