#pragma once
// Weekdays, sets of weekdays, and the time types of the configuration.

#include <chrono>
#include <cstdint>
#include <initializer_list>

namespace velto {

// Monday first (ordinal 0), Sunday last (ordinal 6).
enum class TDias : std::uint8_t { Segunda = 0, Terca, Quarta, Quinta, Sexta, Sabado, Domingo };

// A set of weekdays in one byte: bit n for the day of ordinal n; bit 7 stays clear.
class TSetDias {
 public:
  constexpr TSetDias() = default;
  constexpr TSetDias(std::initializer_list<TDias> dias) {
    for (TDias d : dias) incluir(d);
  }
  static constexpr TSetDias fromByte(std::uint8_t value) {
    TSetDias s;
    s.FBits = static_cast<std::uint8_t>(value & 0x7F);
    return s;
  }
  constexpr std::uint8_t toByte() const { return FBits; }
  constexpr bool contem(TDias d) const { return (FBits & bit(d)) != 0; }
  constexpr void incluir(TDias d) { FBits = static_cast<std::uint8_t>(FBits | bit(d)); }
  constexpr void excluir(TDias d) { FBits = static_cast<std::uint8_t>(FBits & ~bit(d)); }
  constexpr bool vazio() const { return FBits == 0; }
  friend constexpr bool operator==(TSetDias, TSetDias) = default;

 private:
  static constexpr std::uint8_t bit(TDias d) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(d)); }
  std::uint8_t FBits = 0;
};

// Monday to Friday (the byte 31): the days of a new weekly time.
inline constexpr TSetDias kSegundaASexta = TSetDias::fromByte(31);

// The weekday of a calendar weekday.
constexpr TDias diaDaSemana(std::chrono::weekday wd) { return static_cast<TDias>(wd.iso_encoding() - 1); }

// Time of day as milliseconds since midnight; equal when equal to the millisecond.
using THora = std::chrono::milliseconds;

// A local date and time to the millisecond, without a zone.
using TDataHora = std::chrono::local_time<std::chrono::milliseconds>;

// Day 0 of the file's date-time values: 1899-12-30 00:00:00.
inline constexpr TDataHora kDataHoraZero =
    std::chrono::local_days{std::chrono::year{1899} / std::chrono::December / 30};

}  // namespace velto
