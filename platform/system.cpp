// Host name, time-zone rules, locale, system error texts and temporary files.
#include "platform/system.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/socket.h"

namespace bvk {

std::string LocalHostName() {
  char name[1024];
  if (gethostname(name, sizeof(name)) != 0) return {};
  name[sizeof(name) - 1] = 0;
  return name;
}

// ---------------------------------------------------------------------------------------------
// Time zone: the current year is scanned for the moments where daylight saving starts and
// ends; each is written as the rule "the n-th weekday of the month at this local time", with
// the last week of a month written as 5.
// ---------------------------------------------------------------------------------------------

namespace {

constexpr time_t kDay = 86400;
constexpr int kLastWeek = 5;

struct Sample {
  bool daylight;
  long offset;  // seconds east of UTC
};

Sample SampleAt(time_t when) {
  struct tm local {};
  localtime_r(&when, &local);
  return {local.tm_isdst > 0, local.tm_gmtoff};
}

// The first second in (low, high] whose daylight flag differs from the one at `low`.
time_t FindChange(time_t low, time_t high) {
  const bool before = SampleAt(low).daylight;
  while (high - low > 1) {
    const time_t middle = low + (high - low) / 2;
    if (SampleAt(middle).daylight == before)
      low = middle;
    else
      high = middle;
  }
  return high;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int year, int month /* 0..11 */) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 1 && IsLeap(year) ? 29 : kDays[month];
}

// The transition at `when`, as wall-clock time of the rules in force just before it.
SYSTEMTIME TransitionRule(time_t when, long offsetBefore) {
  const time_t wall = when + offsetBefore;
  struct tm fields {};
  gmtime_r(&wall, &fields);
  SYSTEMTIME rule{};
  rule.wYear = 0;
  rule.wMonth = static_cast<WORD>(fields.tm_mon + 1);
  rule.wDayOfWeek = static_cast<WORD>(fields.tm_wday);
  const int day = fields.tm_mday;
  rule.wDay = static_cast<WORD>(
      day + 7 > DaysIn(fields.tm_year + 1900, fields.tm_mon) ? kLastWeek : (day - 1) / 7 + 1);
  rule.wHour = static_cast<WORD>(fields.tm_hour);
  rule.wMinute = static_cast<WORD>(fields.tm_min);
  rule.wSecond = static_cast<WORD>(fields.tm_sec);
  return rule;
}

}  // namespace

TimeZoneSnapshot ReadTimeZone() {
  tzset();
  const time_t now = time(nullptr);
  struct tm today {};
  localtime_r(&now, &today);
  struct tm newYear {};
  newYear.tm_year = today.tm_year;
  newYear.tm_mon = 0;
  newYear.tm_mday = 1;
  const time_t yearStart = timegm(&newYear) - kDay;  // a day early covers every offset
  const time_t yearEnd = yearStart + 368 * kDay;

  bool haveStart = false, haveEnd = false;
  time_t daylightStarts = 0, standardStarts = 0;
  Sample first = SampleAt(yearStart);
  long standardOffset = first.daylight ? 0 : first.offset;
  bool haveStandard = !first.daylight;
  long daylightOffset = first.daylight ? first.offset : 0;
  bool haveDaylight = first.daylight;
  Sample previous = first;
  for (time_t t = yearStart + kDay; t <= yearEnd; t += kDay) {
    const Sample current = SampleAt(t);
    if (current.daylight != previous.daylight) {
      const time_t change = FindChange(t - kDay, t);
      if (current.daylight && !haveStart) {
        haveStart = true;
        daylightStarts = change;
        if (!haveStandard) standardOffset = SampleAt(change - 1).offset, haveStandard = true;
      } else if (!current.daylight && !haveEnd) {
        haveEnd = true;
        standardStarts = change;
      }
    }
    if (current.daylight && !haveDaylight) daylightOffset = current.offset, haveDaylight = true;
    if (!current.daylight && !haveStandard) standardOffset = current.offset, haveStandard = true;
    previous = current;
  }

  TimeZoneSnapshot zone;
  if (!haveStandard) standardOffset = SampleAt(now).offset;  // daylight all year: take it as is
  zone.bias = -static_cast<LONG>(standardOffset / 60);
  zone.standardBias = 0;
  if (haveStart && haveEnd && haveDaylight) {
    zone.daylightBias = -static_cast<LONG>((daylightOffset - standardOffset) / 60);
    zone.daylightDate = TransitionRule(daylightStarts, standardOffset);
    zone.standardDate = TransitionRule(standardStarts, daylightOffset);
  }
  return zone;
}

// ---------------------------------------------------------------------------------------------
// Locale
// ---------------------------------------------------------------------------------------------

namespace {

constexpr LCID kLcidEnglish = 1033;
constexpr LCID kLcidGerman = 1031;
constexpr LCID kLcidCroatian = 1050;

bool HasLanguage(const char* locale, const char* language) {
  if (strncmp(locale, language, 2) != 0) return false;
  const char next = locale[2];
  return next == 0 || next == '_' || next == '.' || next == '@' || next == '-';
}

}  // namespace

LCID UserDefaultLcid() {
  const char* locale = getenv("LC_ALL");
  if (locale == nullptr || *locale == 0) locale = getenv("LANG");
  if (locale == nullptr) return kLcidEnglish;
  if (HasLanguage(locale, "de")) return kLcidGerman;
  if (HasLanguage(locale, "hr")) return kLcidCroatian;
  return kLcidEnglish;
}

// ---------------------------------------------------------------------------------------------
// System texts
// ---------------------------------------------------------------------------------------------

std::string SystemErrorText(int code) {
  const int errnoValue = BvkErrnoFromSocketError(code);
  if (errnoValue == 0) return {};
  // The English description, whatever the process locale.
  const char* text = strerrordesc_np(errnoValue);
  return text == nullptr ? std::string() : std::string(text);
}

// ---------------------------------------------------------------------------------------------
// Temporary files
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kTemporaryAttempts = 100;
std::atomic<unsigned> temporaryCounter{0};

}  // namespace

std::string CreateTemporaryFile() {
  const char* folder = getenv("TMPDIR");
  if (folder == nullptr || *folder == 0) folder = "/tmp";
  std::string base = folder;
  if (base.back() != '/') base += '/';
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    struct timespec clock {};
    clock_gettime(CLOCK_REALTIME, &clock);
    char unique[48];
    snprintf(unique, sizeof(unique), "%x%x%lx", unsigned(getpid()), temporaryCounter++,
             static_cast<unsigned long>(clock.tv_nsec) & 0xFFFFF);
    const std::string path = base + "bvk" + unique + ".tmp";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace bvk
