// Automation dates: days since 1899-12-30 with the time of day as the fraction. Before that day
// the value is negative while its fraction still counts forward from midnight: -1.25 is
// 1899-12-29 06:00. The calendar itself (proleptic Gregorian) comes from timegm / gmtime_r.
#include <math.h>
#include <time.h>

#include "bvk/automation.h"
#include "platform/automation_internal.h"

namespace bvk::automation {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kUnixEpochDate = 25569;  // 1970-01-01 as an automation date
constexpr DATE kFirstDate = -657434.0;     // 0100-01-01
constexpr DATE kEndDate = 2958466.0;       // 10000-01-01, the first day past the range
constexpr int kFirstYear = 100;
constexpr int kLastYear = 9999;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool DateToCalendar(DATE date, CalendarTime* time) {
  if (!(date >= kFirstDate && date < kEndDate)) return false;  // also refuses NaN
  const double whole = trunc(date);
  const double fraction = fabs(date - whole);
  int64_t day = static_cast<int64_t>(whole);
  int64_t seconds = static_cast<int64_t>(floor(fraction * kSecondsPerDay + 0.5));
  if (seconds >= kSecondsPerDay) {  // rounded up to the next midnight
    seconds -= kSecondsPerDay;
    ++day;
  }
  const time_t unix = static_cast<time_t>((day - kUnixEpochDate) * kSecondsPerDay + seconds);
  struct tm fields {};
  if (gmtime_r(&unix, &fields) == nullptr) return false;
  const int year = fields.tm_year + 1900;
  if (year < kFirstYear || year > kLastYear) return false;
  *time = {year,          fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
           fields.tm_min, fields.tm_sec,     fields.tm_wday};
  return true;
}

bool CalendarToDate(int year, int month, int day, int hour, int minute, int second, DATE* date) {
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  const int64_t midnight = timegm(&fields);
  const int64_t days = midnight / kSecondsPerDay + kUnixEpochDate;
  const double fraction = double(hour * 3600 + minute * 60 + second) / kSecondsPerDay;
  *date = days >= 0 ? double(days) + fraction : double(days) - fraction;
  return true;
}

}  // namespace bvk::automation

extern "C" {

// The milliseconds are not part of the date, as in the automation runtime.
int SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* date) {
  if (time == nullptr || date == nullptr) return FALSE;
  return bvk::automation::CalendarToDate(time->wYear, time->wMonth, time->wDay, time->wHour,
                                         time->wMinute, time->wSecond, date)
             ? TRUE
             : FALSE;
}

int VariantTimeToSystemTime(DATE date, SYSTEMTIME* time) {
  if (time == nullptr) return FALSE;
  bvk::automation::CalendarTime fields{};
  if (!bvk::automation::DateToCalendar(date, &fields)) return FALSE;
  time->wYear = static_cast<WORD>(fields.year);
  time->wMonth = static_cast<WORD>(fields.month);
  time->wDayOfWeek = static_cast<WORD>(fields.dayOfWeek);
  time->wDay = static_cast<WORD>(fields.day);
  time->wHour = static_cast<WORD>(fields.hour);
  time->wMinute = static_cast<WORD>(fields.minute);
  time->wSecond = static_cast<WORD>(fields.second);
  time->wMilliseconds = 0;
  return TRUE;
}

}  // extern "C"
