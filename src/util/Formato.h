#pragma once
// Dates and times as the program writes them; anything else is formatted with {fmt} (fmt::format) where it
// is used.

#include <chrono>
#include <string>

namespace velto::texto {

// "yyyy-mm-dd"; a year before 1000 with leading zeros, a negative one with its sign.
std::string dataIso(const std::chrono::year_month_day& data);
// "hh:nn:ss", each part at least two digits.
std::string horaIso(long horas, long minutos, long segundos);

}  // namespace velto::texto
