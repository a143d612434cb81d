#pragma once
// The service log as every component sees it: one line of text per call.

#include <memory>
#include <string>

namespace velto {

class ILog {
 public:
  virtual ~ILog() = default;
  virtual void info(const std::string& msg) = 0;
  virtual void error(const std::string& msg) = 0;
};

using ILogPtr = std::shared_ptr<ILog>;

// Stands in where no log is wanted.
class TLogNull final : public ILog {
 public:
  void info(const std::string&) override {}
  void error(const std::string&) override {}
};

}  // namespace velto
