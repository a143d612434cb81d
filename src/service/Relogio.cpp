#include "service/Relogio.h"

#include <chrono>

#include "platform/Platform.h"

namespace velto {

TDataHora TRelogioLocal::agora() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::tm tm = platform::localTime(now);
  const auto dia = local_days{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                              day{static_cast<unsigned>(tm.tm_mday)}};
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()) % 1000;
  return dia + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec} + (ms < 0ms ? ms + 1000ms : ms);
}

}  // namespace velto
