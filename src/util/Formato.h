#pragma once
// Dates and times as the program writes and reads them; anything else is formatted with {fmt} (fmt::format)
// where it is used.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velto::texto {

// "yyyy-mm-dd"; a year before 1000 with leading zeros, a negative one with its sign.
std::string dataIso(const std::chrono::year_month_day& data);
// "hh:nn:ss", each part at least two digits.
std::string horaIso(long horas, long minutos, long segundos);

// A date and time read from the start of a text.
struct TDataHoraIso {
  std::chrono::year_month_day data;
  std::chrono::seconds hora;  // since midnight
  std::string_view resto;     // what follows the seconds (a fraction, a zone), in the text read
};
// "yyyy-mm-ddThh:nn:ss" at the start of `texto`: the year as dataIso writes it (four digits, or "-" and
// three), the other parts two digits each, a date of the calendar and a time of the day. Empty otherwise.
std::optional<TDataHoraIso> camposDataHoraIso(std::string_view texto);

}  // namespace velto::texto
