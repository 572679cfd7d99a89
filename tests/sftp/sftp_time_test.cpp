// Attribute times: unsigned 32-bit Unix seconds to automation dates and back, in UTC and in
// local time by the zone's snapshot. The calendar conversion of the automation runtime and the
// C library's localtime_r are the independent references.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>

#include "sftp/sftp_time.h"

namespace bvk {
namespace {

DATE CalendarDate(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME fields{};
  fields.wYear = static_cast<WORD>(year);
  fields.wMonth = static_cast<WORD>(month);
  fields.wDay = static_cast<WORD>(day);
  fields.wHour = static_cast<WORD>(hour);
  fields.wMinute = static_cast<WORD>(minute);
  fields.wSecond = static_cast<WORD>(second);
  DATE date = 0;
  EXPECT_TRUE(SystemTimeToVariantTime(&fields, &date));
  return date;
}

struct UtcCase {
  uint32_t seconds;
  int year, month, day, hour, minute, second;
};

// "2038_01_19T031408": the moment in UTC, as a test name.
std::string Stamp(const UtcCase& c) {
  char text[80];
  snprintf(text, sizeof(text), "%04d_%02d_%02dT%02d%02d%02d", c.year, c.month, c.day, c.hour,
           c.minute, c.second);
  return text;
}
void PrintTo(const UtcCase& c, std::ostream* out) { *out << c.seconds << " = " << Stamp(c); }

const UtcCase kUtcTimes[] = {
    {0, 1970, 1, 1, 0, 0, 0},
    {946684800, 2000, 1, 1, 0, 0, 0},
    {951782400, 2000, 2, 29, 0, 0, 0},
    {2147483647, 2038, 1, 19, 3, 14, 7},
    {2147483648u, 2038, 1, 19, 3, 14, 8},  // the first second a signed 32-bit time cannot hold
    {4102444800u, 2100, 1, 1, 0, 0, 0},
    {4294967295u, 2106, 2, 7, 6, 28, 15},  // the last one 32 unsigned bits hold
};

class UtcTimes : public ::testing::TestWithParam<UtcCase> {};

TEST_P(UtcTimes, ConvertBothWays) {
  const UtcCase& c = GetParam();
  const TimeZoneSnapshot unused;
  const DATE expected = CalendarDate(c.year, c.month, c.day, c.hour, c.minute, c.second);
  EXPECT_EQ(UnixTimeToDate(c.seconds, ZoneUTC, unused), expected);
  EXPECT_EQ(DateToUnixTime(expected, ZoneUTC, unused), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Table, UtcTimes, ::testing::ValuesIn(kUtcTimes),
                         [](const auto& info) { return Stamp(info.param); });

TEST(UtcTimes, EpochIsDay25569) {
  EXPECT_EQ(UnixTimeToDate(0, ZoneUTC, {}), 25569.0);
  EXPECT_EQ(UnixTimeToDate(2147483648u, ZoneUTC, {}), 50424.0 + 11648.0 / 86400);
}

TEST(UtcTimes, RoundsToTheNearestSecond) {
  const TimeZoneSnapshot unused;
  EXPECT_EQ(DateToUnixTime(25569.0 + 0.4 / 86400, ZoneUTC, unused), 0u);
  EXPECT_EQ(DateToUnixTime(25569.0 + 0.6 / 86400, ZoneUTC, unused), 1u);
  EXPECT_EQ(DateToUnixTime(25569.0 + 86399.6 / 86400, ZoneUTC, unused), 86400u);
}

// Times 32 unsigned bits cannot carry, and dates without a calendar form, have no Unix time:
// SetAttributes refuses them instead of setting some other time.
TEST(UnrepresentableDates, HaveNoUnixTime) {
  const TimeZoneSnapshot unused;
  const DATE kCases[] = {
      CalendarDate(1969, 12, 31, 23, 59, 59),
      CalendarDate(2106, 2, 7, 6, 28, 16),
      CalendarDate(9999, 12, 31, 23, 59, 59),
      CalendarDate(100, 1, 1, 0, 0, 0),
      1.0,
      -1.25,
      -657435.0,  // before year 100
      2958466.0,  // year 10000
      1e300,
      -1e300,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
  };
  for (DATE date : kCases) {
    EXPECT_FALSE(DateToUnixTime(date, ZoneUTC, unused).has_value()) << date;
    EXPECT_FALSE(DateToUnixTime(date, ZoneLocal, unused).has_value()) << date;
  }
}

TEST(FixedOffsetZone, ShiftsByTheStandardOffset) {
  TimeZoneSnapshot berlinWithoutDaylight;
  berlinWithoutDaylight.bias = -60;  // UTC+1
  EXPECT_EQ(UnixTimeToDate(0, ZoneLocal, berlinWithoutDaylight), 25569.0 + 1.0 / 24);
  EXPECT_EQ(DateToUnixTime(25569.0 + 1.0 / 24, ZoneLocal, berlinWithoutDaylight), 0u);
  // Local midnight of 1970-01-01 at UTC+1 was still 1969 in UTC.
  EXPECT_FALSE(DateToUnixTime(25569.0, ZoneLocal, berlinWithoutDaylight).has_value());
  TimeZoneSnapshot newYorkWithoutDaylight;
  newYorkWithoutDaylight.bias = 300;  // UTC-5
  EXPECT_EQ(UnixTimeToDate(4294967295u, ZoneLocal, newYorkWithoutDaylight),
            CalendarDate(2106, 2, 7, 1, 28, 15));
  EXPECT_FALSE(
      DateToUnixTime(CalendarDate(2106, 2, 7, 1, 28, 16), ZoneLocal, newYorkWithoutDaylight)
          .has_value());
}

// With TZ set, the snapshot the platform reads must give what localtime_r gives.
class LocalZone : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* saved = getenv("TZ");
    hadTz_ = saved != nullptr;
    if (hadTz_) savedTz_ = saved;
    setenv("TZ", GetParam(), 1);
    tzset();
    rules_ = ReadTimeZone();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", savedTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  static DATE LocalTimeDate(int64_t seconds) {
    const time_t when = static_cast<time_t>(seconds);
    struct tm local {};
    localtime_r(&when, &local);
    return CalendarDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec);
  }

  // Checks one moment both ways. A local time that the clocks pass twice may come back as the
  // other moment with the same wall-clock time.
  void CheckMoment(uint32_t seconds) {
    const DATE date = UnixTimeToDate(seconds, ZoneLocal, rules_);
    ASSERT_EQ(date, LocalTimeDate(seconds)) << "at " << seconds;
    const std::optional<uint32_t> back = DateToUnixTime(date, ZoneLocal, rules_);
    ASSERT_TRUE(back.has_value()) << "at " << seconds;
    if (*back != seconds) {
      ASSERT_EQ(LocalTimeDate(*back), date) << "at " << seconds;
    }
  }

  TimeZoneSnapshot rules_;

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

// Every quarter hour of a year, and every second around each change of offset found there.
TEST_P(LocalZone, AgreesWithLocaltimeThroughAYear) {
  const uint32_t start = 1798761600u;  // 2027-01-01 00:00:00 UTC
  const uint32_t end = start + 365u * 86400u;
  constexpr uint32_t kStep = 900;
  int changes = 0;
  for (uint32_t t = start; t < end; t += kStep) {
    CheckMoment(t);
    const double wallStep = (LocalTimeDate(t + kStep) - LocalTimeDate(t)) * 86400;
    if (std::llround(wallStep) != kStep) {
      ++changes;
      for (uint32_t s = t; s <= t + kStep; ++s) CheckMoment(s);
    }
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(changes, rules_.daylightBias != 0 ? 2 : 0);
}

TEST_P(LocalZone, AgreesWithLocaltimeAfter2038AndAtTheEndOfTheRange) {
  for (uint32_t t : {2147483647u, 2147483648u, 2161872000u /* 2038-07-04 */,
                     4118083200u /* 2100-07-02 */, 4294967295u}) {
    CheckMoment(t);
  }
}

// Wall-clock times the clocks skip or pass twice have one documented answer each.
class BerlinChanges : public LocalZone {};

TEST_P(BerlinChanges, SkippedTimeIsStandardAndRepeatedTimeIsDaylight) {
  // 2027-03-28 02:30 does not exist: taken as 02:30 CET = 01:30 UTC (03:30 CEST).
  EXPECT_EQ(DateToUnixTime(CalendarDate(2027, 3, 28, 2, 30, 0), ZoneLocal, rules_), 1806197400u);
  // 2027-10-31 02:30 happens twice: the first time, 02:30 CEST = 00:30 UTC.
  EXPECT_EQ(DateToUnixTime(CalendarDate(2027, 10, 31, 2, 30, 0), ZoneLocal, rules_), 1824942600u);
}

// "Europe_Berlin": the zone, as a test name.
std::string ZoneName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Berlin, BerlinChanges, ::testing::Values("Europe/Berlin"), ZoneName);

INSTANTIATE_TEST_SUITE_P(Zones, LocalZone,
                         ::testing::Values("Europe/Berlin", "America/New_York", "Australia/Sydney",
                                           "Australia/Lord_Howe", "Asia/Tokyo", "UTC"),
                         ZoneName);

}  // namespace
}  // namespace bvk
