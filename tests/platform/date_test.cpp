// Automation dates and the calendar: days since 1899-12-30, negative before it with the time
// of day still counted forward.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>

#include "bvk/automation.h"

namespace {

// Pairs calendar fields with the date number they stand for, and drives one test that converts
// each pair in both directions. The whole part of the number selects the day and the fraction,
// taken without its sign, the time of day: -1.25 is 06:00 on 1899-12-29, one day before day zero.
// Stamp turns the fields into the test name and the failure text. The edge tests after the table
// cover rounding, the two ends of the range and fields that name no real moment.
struct CalendarCase {
  SYSTEMTIME time;  // year, month, day of week, day, hour, minute, second, ms
  DATE date;
};

// "1899_12_30T060000": the calendar fields, as a test name.
std::string Stamp(const SYSTEMTIME& t) {
  // Six 16-bit fields of at most five digits, three separators and the terminator need 34 bytes at
  // most.
  char text[48];
  snprintf(text, sizeof(text), "%04u_%02u_%02uT%02u%02u%02u", unsigned(t.wYear), unsigned(t.wMonth),
           unsigned(t.wDay), unsigned(t.wHour), unsigned(t.wMinute), unsigned(t.wSecond));
  return text;
}
// GoogleTest finds this by argument type and prints the stamp on failure instead of the raw bytes
// of the struct.
void PrintTo(const CalendarCase& c, std::ostream* out) { *out << Stamp(c.time); }

class DateCalendar : public testing::TestWithParam<CalendarCase> {};

TEST_P(DateCalendar, ConvertsBothWays) {
  const CalendarCase& c = GetParam();
  DATE date = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&c.time, &date));
  // The tolerance of 1e-9 days is under a tenth of a millisecond, far below the one-second steps
  // of the table.
  EXPECT_NEAR(date, c.date, 1e-9);
  SYSTEMTIME back{};
  // Starts from the table's number and not from the result above, so an error in one direction
  // cannot cancel one in the other.
  ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back));
  EXPECT_EQ(back.wYear, c.time.wYear);
  EXPECT_EQ(back.wMonth, c.time.wMonth);
  EXPECT_EQ(back.wDay, c.time.wDay);
  EXPECT_EQ(back.wDayOfWeek, c.time.wDayOfWeek);
  EXPECT_EQ(back.wHour, c.time.wHour);
  EXPECT_EQ(back.wMinute, c.time.wMinute);
  EXPECT_EQ(back.wSecond, c.time.wSecond);
  EXPECT_EQ(back.wMilliseconds, 0);
}

// The rows sit on both sides of day zero, at both ends of the range and around century years. In
// the 2038 row 03:14:08 is 3 * 3600 + 14 * 60 + 8 = 11648 seconds.
INSTANTIATE_TEST_SUITE_P(
    Table, DateCalendar,
    testing::Values(CalendarCase{{1899, 12, 6, 30, 0, 0, 0, 0}, 0.0},
                    CalendarCase{{1899, 12, 6, 30, 6, 0, 0, 0}, 0.25},
                    CalendarCase{{1899, 12, 5, 29, 6, 0, 0, 0}, -1.25},
                    CalendarCase{{1899, 12, 5, 29, 18, 0, 0, 0}, -1.75},
                    CalendarCase{{1900, 1, 1, 1, 0, 0, 0, 0}, 2.0},
                    CalendarCase{{1800, 1, 3, 1, 0, 0, 0, 0}, -36522.0},
                    CalendarCase{{1600, 2, 2, 29, 12, 0, 0, 0}, -109512.5},
                    CalendarCase{{100, 1, 5, 1, 0, 0, 0, 0}, -657434.0},
                    CalendarCase{{1970, 1, 4, 1, 0, 0, 0, 0}, 25569.0},
                    CalendarCase{{2000, 1, 6, 1, 0, 0, 0, 0}, 36526.0},
                    CalendarCase{{2038, 1, 2, 19, 3, 14, 8, 0}, 50424.0 + 11648.0 / 86400},
                    CalendarCase{{2100, 3, 1, 1, 0, 0, 0, 0}, 73110.0},
                    CalendarCase{{9999, 12, 5, 31, 23, 59, 59, 0}, 2958465.0 + 86399.0 / 86400}),
    [](const testing::TestParamInfo<CalendarCase>& info) { return Stamp(info.param.time); });

TEST(DateCalendarEdges, FractionsRoundToTheSecond) {
  SYSTEMTIME t{};
  ASSERT_TRUE(VariantTimeToSystemTime(0.99999999, &t));  // rounds up to the next midnight
  EXPECT_EQ(t.wDay, 31);
  EXPECT_EQ(t.wHour, 0);
  ASSERT_TRUE(VariantTimeToSystemTime(-0.5, &t));  // the same moment as 0.5
  EXPECT_EQ(t.wYear, 1899);
  EXPECT_EQ(t.wDay, 30);
  EXPECT_EQ(t.wHour, 12);
  ASSERT_TRUE(VariantTimeToSystemTime(-1.99999999, &t));  // 24:00 of 12-29 is 12-30
  EXPECT_EQ(t.wDay, 30);
  EXPECT_EQ(t.wHour, 0);
}

TEST(DateCalendarEdges, OutsideTheRangeThereIsNoCalendarForm) {
  SYSTEMTIME t{};
  // The first two are the days just before year 100 and just after year 9999. The third is still
  // in 9999 but rounds up to midnight of the day after.
  for (double date :
       {-657435.0, 2958466.0, 2958465.999999999, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(VariantTimeToSystemTime(date, &t)) << date;
}

TEST(DateCalendarEdges, ImpossibleFieldsAreRefused) {
  const SYSTEMTIME bad[] = {{2023, 2, 0, 29, 0, 0, 0, 0}, {2100, 2, 0, 29, 0, 0, 0, 0},
                            {2024, 13, 0, 1, 0, 0, 0, 0}, {2024, 0, 0, 1, 0, 0, 0, 0},
                            {2024, 1, 0, 0, 0, 0, 0, 0},  {2024, 1, 0, 1, 24, 0, 0, 0},
                            {2024, 1, 0, 1, 0, 60, 0, 0}, {2024, 1, 0, 1, 0, 0, 60, 0},
                            {99, 1, 0, 1, 0, 0, 0, 0},    {10000, 1, 0, 1, 0, 0, 0, 0}};
  DATE date = 0;
  for (const SYSTEMTIME& t : bad) EXPECT_FALSE(SystemTimeToVariantTime(&t, &date)) << t.wYear;
  // The weekday is left at 0 although this day was a Thursday, so the field is not checked, and
  // the zeros in the rows above are not why those are refused.
  const SYSTEMTIME leap = {2024, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_TRUE(SystemTimeToVariantTime(&leap, &date));
}

}  // namespace
