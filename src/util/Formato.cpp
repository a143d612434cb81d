#include "util/Formato.h"

#include <fmt/format.h>

namespace velto::texto {

std::string dataIso(const std::chrono::year_month_day& data) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(data.year()), static_cast<unsigned>(data.month()),
                     static_cast<unsigned>(data.day()));
}

std::string horaIso(long horas, long minutos, long segundos) {
  return fmt::format("{:02}:{:02}:{:02}", horas, minutos, segundos);
}

}  // namespace velto::texto
