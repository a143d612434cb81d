// What waiting on the system has in common on every system: local wall-clock instants.
#include "platform/Espera.h"

#include <ctime>

namespace velto::platform {

std::chrono::system_clock::time_point instanteLocal(const std::tm& local) {
  std::tm tm = local;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace velto::platform
