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
#include <utility>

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

// The first value noted; later ones are ignored.
template <typename T>
struct FirstSeen {
  bool known = false;
  T value{};
  void Note(T v) {
    if (known) return;
    known = true;
    value = v;
  }
};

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

  // One sample a day finds the days of change; a search within the day finds the second.
  FirstSeen<time_t> daylightStarts, standardStarts;
  FirstSeen<long> standardOffset, daylightOffset;
  Sample previous = SampleAt(yearStart);
  for (time_t t = yearStart; t <= yearEnd; t += kDay) {
    const Sample current = SampleAt(t);
    if (current.daylight != previous.daylight) {
      FirstSeen<time_t>& start = current.daylight ? daylightStarts : standardStarts;
      if (!start.known) start.Note(FindChange(t - kDay, t));
    }
    (current.daylight ? daylightOffset : standardOffset).Note(current.offset);
    previous = current;
  }

  TimeZoneSnapshot zone;
  const bool hasDaylightSaving =
      daylightStarts.known && standardStarts.known && daylightOffset.known;
  standardOffset.Note(SampleAt(now).offset);  // daylight all year: take it as it is
  if (hasDaylightSaving && daylightOffset.value < standardOffset.value) {
    // Zones written with a negative saving (Europe/Dublin: "standard" in summer, one hour
    // back in winter) read as the usual form: standard time is the smaller offset.
    std::swap(standardOffset, daylightOffset);
    std::swap(daylightStarts, standardStarts);
  }
  zone.bias = -static_cast<LONG>(standardOffset.value / 60);
  zone.standardBias = 0;
  if (hasDaylightSaving) {
    zone.daylightBias = -static_cast<LONG>((daylightOffset.value - standardOffset.value) / 60);
    zone.daylightDate = TransitionRule(daylightStarts.value, standardOffset.value);
    zone.standardDate = TransitionRule(standardStarts.value, daylightOffset.value);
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

std::string TemporaryFolder() {
  const char* folder = getenv("TMPDIR");
  if (folder == nullptr || *folder == 0) folder = "/tmp";
  return folder;
}

}  // namespace

std::string CreateTemporaryFile() {
  std::string base = TemporaryFolder();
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

int CreateUnlinkedTemporaryFile() {
  const std::string folder = TemporaryFolder();
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Only a file system without nameless files gets a named one; a folder that is missing or
  // closed to us fails the same either way.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  const std::string path = CreateTemporaryFile();
  if (path.empty()) return -1;
  fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  unlink(path.c_str());
  return fd;
}

}  // namespace bvk
