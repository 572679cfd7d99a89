#include "sftp/sftp_time.h"

#include <math.h>
#include <time.h>

namespace bvk {

namespace {

constexpr int kLastWeek = 5;
constexpr int64_t kUnixTimeMax = 0xFFFFFFFF;

int64_t FloorDivide(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return quotient * divisor > value ? quotient - 1 : quotient;
}

// Seconds since 1970 of midnight starting the given day (month 1..12, day may run past the
// month's end: timegm normalises it).
int64_t MidnightSeconds(int year, int month, int day) {
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  return static_cast<int64_t>(timegm(&fields));
}

int YearOf(int64_t seconds) {
  const time_t when = static_cast<time_t>(seconds);
  struct tm fields {};
  gmtime_r(&when, &fields);
  return fields.tm_year + 1900;
}

bool HasDaylightTime(const TimeZoneSnapshot& rules) {
  return rules.daylightBias != rules.standardBias && rules.daylightDate.wMonth >= 1 &&
         rules.daylightDate.wMonth <= 12 && rules.standardDate.wMonth >= 1 &&
         rules.standardDate.wMonth <= 12;
}

// Local wall-clock seconds (counted as if they were UTC) at which `rule` fires in `year`: the
// rule's weekday in the rule's week of the month, the last one for week 5.
int64_t TransitionWallClock(int year, const SYSTEMTIME& rule) {
  const int month = rule.wMonth;
  const int64_t firstOfMonth = MidnightSeconds(year, month, 1);
  const int firstWeekday = static_cast<int>((FloorDivide(firstOfMonth, kSecondsPerDay) + 4) % 7);
  const int weekday = rule.wDayOfWeek % 7;
  const int week = rule.wDay < 1 ? 1 : rule.wDay > kLastWeek ? kLastWeek : rule.wDay;
  int day = 1 + (weekday - firstWeekday + 7) % 7 + 7 * (week - 1);
  const int daysInMonth =
      static_cast<int>((MidnightSeconds(year, month + 1, 1) - firstOfMonth) / kSecondsPerDay);
  while (day > daysInMonth) day -= 7;
  return MidnightSeconds(year, month, day) + rule.wHour * 3600 + rule.wMinute * 60 + rule.wSecond;
}

// A DATE for local wall-clock seconds since 1970; the days are whole, the time of day is the
// fraction, as the calendar conversion of automation dates forms it.
DATE WallClockToDate(int64_t seconds) {
  const int64_t days = FloorDivide(seconds, kSecondsPerDay);
  const int64_t timeOfDay = seconds - days * kSecondsPerDay;
  return static_cast<double>(days + kUnixEpochDate) +
         static_cast<double>(timeOfDay) / kSecondsPerDay;
}

}  // namespace

int64_t StandardOffsetSeconds(const TimeZoneSnapshot& rules) {
  return (static_cast<int64_t>(rules.bias) + rules.standardBias) * 60;
}

int64_t DaylightOffsetSeconds(const TimeZoneSnapshot& rules) {
  return (static_cast<int64_t>(rules.bias) + rules.daylightBias) * 60;
}

bool InDaylightTime(int64_t utcSeconds, const TimeZoneSnapshot& rules) {
  if (!HasDaylightTime(rules)) return false;
  const int64_t standard = StandardOffsetSeconds(rules);
  const int year = YearOf(utcSeconds - standard);
  // The daylight rule is written in standard time, the standard rule in daylight time.
  const int64_t starts = TransitionWallClock(year, rules.daylightDate) + standard;
  const int64_t ends = TransitionWallClock(year, rules.standardDate) + DaylightOffsetSeconds(rules);
  if (starts < ends) return utcSeconds >= starts && utcSeconds < ends;
  return utcSeconds >= starts || utcSeconds < ends;  // southern hemisphere: across New Year
}

DATE UnixTimeToDate(uint32_t seconds, TimezonesEnum zone, const TimeZoneSnapshot& rules) {
  const int64_t utc = seconds;
  if (zone == ZoneUTC) return WallClockToDate(utc);
  const int64_t offset =
      InDaylightTime(utc, rules) ? DaylightOffsetSeconds(rules) : StandardOffsetSeconds(rules);
  return WallClockToDate(utc - offset);
}

std::optional<uint32_t> DateToUnixTime(DATE date, TimezonesEnum zone,
                                       const TimeZoneSnapshot& rules) {
  if (!(date >= kFirstCalendarDate && date < kEndCalendarDate)) return std::nullopt;
  // Before 1899-12-30 the day counts backwards while its fraction still counts forwards from
  // midnight, so the fraction is taken by its magnitude.
  const double whole = trunc(date);
  int64_t day = static_cast<int64_t>(whole);
  int64_t timeOfDay = static_cast<int64_t>(floor(fabs(date - whole) * kSecondsPerDay + 0.5));
  if (timeOfDay >= kSecondsPerDay) {  // rounded up to the next midnight
    timeOfDay -= kSecondsPerDay;
    ++day;
  }
  const int64_t wall = (day - kUnixEpochDate) * kSecondsPerDay + timeOfDay;
  int64_t utc = wall;
  if (zone != ZoneUTC) {
    const int64_t asDaylight = wall + DaylightOffsetSeconds(rules);
    utc = InDaylightTime(asDaylight, rules) ? asDaylight : wall + StandardOffsetSeconds(rules);
  }
  if (utc < 0 || utc > kUnixTimeMax) return std::nullopt;
  return static_cast<uint32_t>(utc);
}

}  // namespace bvk
