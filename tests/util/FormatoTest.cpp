#include <gtest/gtest.h>

#include "util/Formato.h"

using namespace velto;
using namespace std::chrono;

TEST(Formato, DatesAndTimesWithTheirLeadingZeros) {
  EXPECT_EQ(texto::dataIso(year{2026} / December / 14), "2026-12-14");
  EXPECT_EQ(texto::dataIso(year{2026} / January / 2), "2026-01-02");
  EXPECT_EQ(texto::dataIso(year{5} / March / 9), "0005-03-09");
  EXPECT_EQ(texto::dataIso(year{-1} / March / 9), "-001-03-09");
  EXPECT_EQ(texto::horaIso(0, 0, 0), "00:00:00");
  EXPECT_EQ(texto::horaIso(7, 5, 9), "07:05:09");
  EXPECT_EQ(texto::horaIso(23, 59, 59), "23:59:59");
  EXPECT_EQ(texto::horaIso(100, 0, 0), "100:00:00");
}
