/*
 * Formats dates and times with {fmt} and parses the fixed ISO form back. camposDataHoraIso checks
 * every separator and digit by position before it builds a calendar date, so malformed text gives
 * an empty result rather than an exception.
 */
#include "util/Formato.h"

#include <fmt/format.h>

namespace velto::texto {

std::string dataIso(const std::chrono::year_month_day& data) {
  // The width of four includes a sign: year 999 prints 0999 and year -5 prints -005, the form the
  // parser reads back.
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(data.year()), static_cast<unsigned>(data.month()),
                     static_cast<unsigned>(data.day()));
}

std::string horaIso(long horas, long minutos, long segundos) {
  return fmt::format("{:02}:{:02}:{:02}", horas, minutos, segundos);
}

namespace {

// The number of the digits in texto[inicio, inicio + quantos); -1 when one of them is no digit.
int numero(std::string_view texto, std::size_t inicio, std::size_t quantos) {
  int n = 0;
  for (std::size_t i = inicio; i < inicio + quantos; ++i) {
    if (texto[i] < '0' || texto[i] > '9') return -1;
    n = n * 10 + (texto[i] - '0');
  }
  return n;
}

}  // namespace

std::optional<TDataHoraIso> camposDataHoraIso(std::string_view texto) {
  using namespace std::chrono;
  constexpr std::size_t kTamanho = 19;  // "yyyy-mm-ddThh:nn:ss"
  // The size check comes first, so every indexed access below stays in range.
  if (texto.size() < kTamanho) return std::nullopt;
  for (const auto& [lugar, separador] : {std::pair{4, '-'}, {7, '-'}, {10, 'T'}, {13, ':'}, {16, ':'}})
    if (texto[lugar] != separador) return std::nullopt;
  const bool negativo = texto[0] == '-';
  // A leading '-' leaves three digits for the year, giving -999 to -000; otherwise the year is
  // 0000 to 9999.
  int ano = negativo ? numero(texto, 1, 3) : numero(texto, 0, 4);
  const int mes = numero(texto, 5, 2), dia = numero(texto, 8, 2);
  const int horas = numero(texto, 11, 2), minutos = numero(texto, 14, 2), segundos = numero(texto, 17, 2);
  if (ano < 0 || mes < 0 || dia < 0 || horas < 0 || minutos < 0 || segundos < 0) return std::nullopt;
  if (negativo) ano = -ano;
  const year_month_day data{year{ano}, month{static_cast<unsigned>(mes)}, day{static_cast<unsigned>(dia)}};
  // ok() rejects dates the calendar lacks, such as 2023-02-29. The clock parts are not checked by
  // chrono here, so they are checked by hand.
  if (!data.ok() || horas > 23 || minutos > 59 || segundos > 59) return std::nullopt;
  // resto views the same buffer as texto, so it is valid only while that text lives.
  return TDataHoraIso{data, hours{horas} + minutes{minutos} + seconds{segundos}, texto.substr(kTamanho)};
}

}  // namespace velto::texto
