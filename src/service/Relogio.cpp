/*
 * Converts between the system clock and the local date-time type TDataHora. agora splits the
 * current instant into local calendar fields and rebuilds them as local days plus time of day,
 * keeping the milliseconds. instante reverses the split and hands the fields to
 * platform::instanteLocal.
 */
#include "service/Relogio.h"

#include <chrono>

#include "platform/Espera.h"

namespace velto {

TDataHora TRelogioLocal::agora() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::tm tm = platform::localTime(now);
  const auto dia = local_days{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                              day{static_cast<unsigned>(tm.tm_mday)}};
  // Before the epoch this remainder is negative, so it is shifted into 0..999 below; for example,
  // -250ms becomes 750ms.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()) % 1000;
  return dia + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec} + (ms < 0ms ? ms + 1000ms : ms);
}

std::optional<std::chrono::system_clock::time_point> TRelogioLocal::instante(TDataHora quando) {
  using namespace std::chrono;
  const local_days dia = floor<days>(quando);
  const year_month_day ymd{dia};
  // Splits the time of day; for example, 14:05:09.250 gives 14, 5 and 9, with 250ms of subseconds
  // added back after the whole-second conversion.
  const hh_mm_ss hora{floor<milliseconds>(quando - dia)};
  std::tm tm{};
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_hour = static_cast<int>(hora.hours().count());
  tm.tm_min = static_cast<int>(hora.minutes().count());
  tm.tm_sec = static_cast<int>(hora.seconds().count());
  return platform::instanteLocal(tm) + hora.subseconds();
}

}  // namespace velto
