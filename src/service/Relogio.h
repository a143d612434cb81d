#pragma once
// The local wall clock of the schedule, behind an interface so that tests can set the day and minute.

#include <memory>

#include "config/Dias.h"

namespace velto {

class IRelogio {
 public:
  virtual ~IRelogio() = default;
  // The current local date and time, to the millisecond.
  virtual TDataHora agora() = 0;
};

using IRelogioPtr = std::shared_ptr<IRelogio>;

// Reads the system clock in the machine's local time zone.
class TRelogioLocal final : public IRelogio {
 public:
  TDataHora agora() override;
};

}  // namespace velto
