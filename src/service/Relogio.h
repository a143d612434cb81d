#pragma once
// The local wall clock of the schedule, behind an interface so that tests can set the day and minute.

#include <chrono>
#include <memory>
#include <optional>

#include "config/Dias.h"

namespace velto {

class IRelogio {
 public:
  virtual ~IRelogio() = default;
  // The current local date and time, to the millisecond.
  virtual TDataHora agora() = 0;
  // The instant of the system clock at which this clock shows `quando`, so that a sleep until then can be
  // left to the system, which follows the clock through time changes and suspends. Empty for a clock the
  // system does not keep: the service then reads it at every interval.
  virtual std::optional<std::chrono::system_clock::time_point> instante(TDataHora) { return std::nullopt; }
};

using IRelogioPtr = std::shared_ptr<IRelogio>;

// Reads the system clock in the machine's local time zone.
class TRelogioLocal final : public IRelogio {
 public:
  TDataHora agora() override;
  std::optional<std::chrono::system_clock::time_point> instante(TDataHora quando) override;
};

}  // namespace velto
