// What the platform reads from the system: time-zone rules, locale, error texts, temporary
// files, the host name.
#include "platform/system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "scoped_env.h"
#include "tests/support/peer_process.h"

namespace bvk {
namespace {

using test::PeerTempDir;
using test::ScopedEnv;

// The tests set environment variables through ScopedEnv, call the platform's readers, and compare
// the answers with fixed expectations or with what the operating system reports directly. The
// time-zone check runs once per ZoneCase row: Rule builds the expected change dates and ExpectRule
// compares them field by field. The temporary-file tests point TMPDIR at a folder of their own,
// then look at the created files through stat, fstat and rmdir. In each test the variable has to
// be set before the reader is called, because the reader's answer depends on it.
struct ZoneCase {
  const char* zone;
  // Minutes to add to local standard time to get UTC, so zones east of Greenwich are negative:
  // Berlin -60, New York 300.
  LONG bias;
  // Added to bias while summer time runs: Berlin has -60 + -60 = -120, two hours ahead of UTC.
  // Zero where the zone has no summer time.
  LONG daylightBias;
  SYSTEMTIME daylightDate;  // month, day of week, week (5 = last), hour in wHour
  // The hour is on the clock in force just before the change, which is why Berlin leaves summer
  // time at 3 but enters it at 2. All fields stay zero when there is no rule.
  SYSTEMTIME standardDate;
};
void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.zone; }

// The year stays 0, which marks a rule that recurs yearly; wDay then counts occurrences of the
// weekday in the month and is no calendar day. Rule(3, 0, 5, 2) is the last Sunday of March at
// 02:00.
SYSTEMTIME Rule(WORD month, WORD dayOfWeek, WORD week, WORD hour) {
  SYSTEMTIME rule{};
  rule.wMonth = month;
  rule.wDayOfWeek = dayOfWeek;
  rule.wDay = week;
  rule.wHour = hour;
  return rule;
}

class TimeZone : public testing::TestWithParam<ZoneCase> {};

// Both rules fail on the same lines here, so the text in which tells them apart.
void ExpectRule(const SYSTEMTIME& actual, const SYSTEMTIME& expected, const char* which) {
  EXPECT_EQ(actual.wYear, 0) << which;
  EXPECT_EQ(actual.wMonth, expected.wMonth) << which;
  EXPECT_EQ(actual.wDayOfWeek, expected.wDayOfWeek) << which;
  EXPECT_EQ(actual.wDay, expected.wDay) << which;
  EXPECT_EQ(actual.wHour, expected.wHour) << which;
  EXPECT_EQ(actual.wMinute, 0) << which;
  EXPECT_EQ(actual.wSecond, 0) << which;
}

TEST_P(TimeZone, RulesOfTheSystemZone) {
  const ZoneCase& c = GetParam();
  ScopedEnv tz("TZ", c.zone);
  const TimeZoneSnapshot zone = ReadTimeZone();
  EXPECT_EQ(zone.bias, c.bias);
  EXPECT_EQ(zone.standardBias, 0);
  EXPECT_EQ(zone.daylightBias, c.daylightBias);
  ExpectRule(zone.daylightDate, c.daylightDate, "daylight");
  ExpectRule(zone.standardDate, c.standardDate, "standard");
}

// The sign in Etc/GMT+5 follows POSIX and means five hours behind UTC, hence a bias of +300.
INSTANTIATE_TEST_SUITE_P(
    Zones, TimeZone,
    testing::Values(
        ZoneCase{"UTC", 0, 0, {}, {}},
        // last Sunday of March at 02:00 standard time, last Sunday of October at 03:00 summer
        ZoneCase{"Europe/Berlin", -60, -60, Rule(3, 0, 5, 2), Rule(10, 0, 5, 3)},
        // second Sunday of March, first Sunday of November, both at 02:00 local
        ZoneCase{"America/New_York", 300, -60, Rule(3, 0, 2, 2), Rule(11, 0, 1, 2)},
        ZoneCase{"Asia/Kolkata", -330, 0, {}, {}},
        // the zone data may describe Irish winter time as a negative saving; it still reads
        // as standard time in winter
        ZoneCase{"Europe/Dublin", 0, -60, Rule(3, 0, 5, 1), Rule(10, 0, 5, 2)},
        // daylight saving across the new year: first Sunday of October, first Sunday of April
        ZoneCase{"Australia/Sydney", -600, -60, Rule(10, 0, 1, 2), Rule(4, 0, 1, 3)},
        ZoneCase{"Etc/GMT+5", 300, 0, {}, {}}),
    [](const testing::TestParamInfo<ZoneCase>& info) {
      // Test names may hold only letters, digits and underscores, so "Etc/GMT+5" becomes
      // "Etc_GMT_5".
      std::string name = info.param.zone;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A null pointer stands for an unset variable, which is a different case from an empty one.
struct LocaleCase {
  const char* lcAll;
  const char* lang;
  LCID lcid;
};

TEST(UserLocale, FromLcAllThenLang) {
  // A non-empty LC_ALL wins over LANG, even when it is "C"; an empty one falls through, so "" with
  // de_AT gives 1031. The language has to match as a whole: "dex" is not German and ends at the
  // default, 1033.
  const LocaleCase cases[] = {
      {nullptr, nullptr, 1033},       {nullptr, "de_DE.UTF-8", 1031}, {nullptr, "de", 1031},
      {nullptr, "hr_HR.UTF-8", 1050}, {nullptr, "en_US.UTF-8", 1033}, {nullptr, "C.UTF-8", 1033},
      {"hr_HR", "de_DE", 1050},       {"", "de_AT.UTF-8", 1031},      {nullptr, "dex", 1033},
      {"C", "de_DE.UTF-8", 1033},
  };
  for (const LocaleCase& c : cases) {
    ScopedEnv all("LC_ALL", c.lcAll);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(UserDefaultLcid(), c.lcid)
        << (c.lcAll ? c.lcAll : "(unset)") << " " << (c.lang ? c.lang : "(unset)");
  }
}

TEST(SystemText, SocketNumbersGetTheirSystemDescription) {
  EXPECT_EQ(SystemErrorText(10035), "Resource temporarily unavailable");
  EXPECT_EQ(SystemErrorText(10061), "Connection refused");
  EXPECT_EQ(SystemErrorText(10054), "Connection reset by peer");
  // Numbers without a system description give an empty string, not a generic message.
  for (int other : {0, 1460, 11001, 30001, 33011, -1})
    EXPECT_EQ(SystemErrorText(other), "") << other;
}

TEST(TemporaryFiles, CreatedExclusivelyInTmpdir) {
  PeerTempDir folder("bvk-tmpfiles");
  ScopedEnv tmp("TMPDIR", folder.path().c_str());
  const std::string first = CreateTemporaryFile();
  const std::string second = CreateTemporaryFile();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(path.rfind(folder.path() + "/bvk", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".tmp");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file-type bits; only the owner may read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
  }
  {
    // A missing TMPDIR makes the call fail; it does not fall back to another folder.
    ScopedEnv missing("TMPDIR", folder.Path("does-not-exist").c_str());
    EXPECT_EQ(CreateTemporaryFile(), "");
  }
}

TEST(TemporaryFiles, UnlinkedOnesHaveNoNameInTmpdir) {
  PeerTempDir folder("bvk-tmpfiles");
  ScopedEnv tmp("TMPDIR", folder.path().c_str());
  const int fd = CreateUnlinkedTemporaryFile();
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(fstat(fd, &info), 0);
  // No links means no directory entry: the file lives only as long as its descriptor is open.
  EXPECT_EQ(info.st_nlink, 0u);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(write(fd, "abc", 3), 3);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // rmdir refuses a folder with entries, so success while fd is still open proves that no name was
  // left.
  EXPECT_EQ(rmdir(folder.path().c_str()), 0) << "the folder holds no entry";
  // Puts the folder back, so the next check fails for the missing subfolder and not for a missing
  // parent.
  mkdir(folder.path().c_str(), 0700);
  close(fd);
  {
    ScopedEnv missing("TMPDIR", folder.Path("does-not-exist").c_str());
    EXPECT_EQ(CreateUnlinkedTemporaryFile(), -1);
  }
}

TEST(HostName, IsTheSystemsName) {
  // Zero-filled and passed one byte short, so the name is terminated even if gethostname cuts it
  // off.
  char expected[1024] = {};
  ASSERT_EQ(gethostname(expected, sizeof(expected) - 1), 0);
  EXPECT_EQ(LocalHostName(), expected);
}

}  // namespace
}  // namespace bvk
