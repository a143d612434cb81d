/*
 * Checks the date and time text helpers in velto::texto. dataIso and horaIso must print
 * fixed-width, zero-padded fields. camposDataHoraIso must read only an exact YYYY-MM-DDTHH:MM:SS
 * prefix that names a real calendar date and time, and return whatever text follows it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/Formato.h"

using namespace velto;
using namespace std::chrono;

TEST(Formato, DatesAndTimesWithTheirLeadingZeros) {
  EXPECT_EQ(texto::dataIso(year{2026} / December / 14), "2026-12-14");
  EXPECT_EQ(texto::dataIso(year{2026} / January / 2), "2026-01-02");
  EXPECT_EQ(texto::dataIso(year{5} / March / 9), "0005-03-09");
  // The minus sign uses one of the four year characters, so year -1 prints as "-001" and not
  // "-0001".
  EXPECT_EQ(texto::dataIso(year{-1} / March / 9), "-001-03-09");
  EXPECT_EQ(texto::horaIso(0, 0, 0), "00:00:00");
  EXPECT_EQ(texto::horaIso(7, 5, 9), "07:05:09");
  EXPECT_EQ(texto::horaIso(23, 59, 59), "23:59:59");
  // An hour above 99 makes the field wider and is not cut to two digits.
  EXPECT_EQ(texto::horaIso(100, 0, 0), "100:00:00");
}

TEST(Formato, ReadsADateAndTimeAtTheStartOfATextOrNothing) {
  struct TCaso {
    std::string texto;
    std::optional<local_seconds> instante;  // empty: not read
    std::string resto;
  };
  // Builds the expected local instant from a date plus seconds after midnight; for example, 2 *
  // 3600 gives 02:00:00.
  const auto em = [](year_month_day data, long segundos) { return local_days{data} + seconds{segundos}; };
  const std::vector<TCaso> casos = {
      {"2026-12-24T02:00:00", em(year{2026} / December / 24, 2 * 3600), ""},
      {"2026-12-24T02:00:00Z", em(year{2026} / December / 24, 2 * 3600), "Z"},
      {"2026-12-24T02:00:00.123Z", em(year{2026} / December / 24, 2 * 3600), ".123Z"},
      {"0005-03-09T23:59:59", em(year{5} / March / 9, 86399), ""},
      {"-001-03-09T00:00:00", em(year{-1} / March / 9, 0), ""},
      {"2024-02-29T12:34:56", em(year{2024} / February / 29, 12 * 3600 + 34 * 60 + 56), ""},
      {"9999-12-31T00:00:01", em(year{9999} / December / 31, 1), ""},
      // Not a date and time of the calendar.
      {"2026-02-29T00:00:00", std::nullopt, ""},
      {"2026-13-01T00:00:00", std::nullopt, ""},
      {"2026-00-01T00:00:00", std::nullopt, ""},
      {"2026-04-31T00:00:00", std::nullopt, ""},
      {"2026-12-24T24:00:00", std::nullopt, ""},
      {"2026-12-24T23:60:00", std::nullopt, ""},
      {"2026-12-24T23:59:60", std::nullopt, ""},
      // Not in the form written.
      {"", std::nullopt, ""},
      {"2026-12-24", std::nullopt, ""},
      {"2026-12-24T02:00", std::nullopt, ""},
      {"2026-12-24 02:00:00", std::nullopt, ""},
      {"2026/12/24T02:00:00", std::nullopt, ""},
      {"26-12-24T02:00:00", std::nullopt, ""},
      {"2026-1-24T02:00:00", std::nullopt, ""},
      {"2026-12-24T2:00:00Z", std::nullopt, ""},
      {" 2026-12-24T02:00:00", std::nullopt, ""},
      {"+026-12-24T02:00:00", std::nullopt, ""},
      {"2026-12-24T02:-1:00", std::nullopt, ""},
      {"2026-12-24T02:00:0x", std::nullopt, ""},
      {"20261224T020000Z", std::nullopt, ""},
  };
  for (const TCaso& caso : casos) {
    const std::optional<texto::TDataHoraIso> lido = texto::camposDataHoraIso(caso.texto);
    // For a rejected text only the empty result is checked, so the resto field of these cases is
    // never compared.
    if (!caso.instante) {
      EXPECT_FALSE(lido) << caso.texto;
      continue;
    }
    ASSERT_TRUE(lido) << caso.texto;
    // Adds the parsed date and time of day into one local_seconds, so the date and the time are
    // checked together against the expected instant.
    EXPECT_EQ(local_days{lido->data} + lido->hora, *caso.instante) << caso.texto;
    EXPECT_EQ(lido->resto, caso.resto) << caso.texto;
  }
}
