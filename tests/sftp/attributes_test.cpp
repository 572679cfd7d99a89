// GetAttributes and SetAttributes against the private sshd: the event with the file's values,
// the text in ListItem, the 64-bit form for files above 4 GiB, and times on both sides of 2038
// converted in UTC and in local time of zones north and south of the equator.
#include <fcntl.h>
#include <sys/time.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <ostream>

#include "tests/sftp/sftp_session.h"
#include "tests/support/case_names.h"

namespace bvk::test {
namespace {

// A VARIANT date counts days from 1899-12-30, so 1970-01-01 is day 25569 and the time of day is
// the fraction.
constexpr double kSecondsPerDay = 86400.0;
constexpr double kEpochDate = 25569.0;
// Above INT32_MAX (2147483647), so a conversion through a signed 32-bit number would turn it
// negative and fail the tests.
constexpr uint32_t kAfter2038 = 0x80000000u + 12345u;  // 2038-01-19 + 12345 s
// About 37 days below the largest unsigned 32-bit second count, 4294967295.
constexpr uint32_t kLate2105 = 4291747200u;            // 2106-01-01 00:00:00 UTC

// The division is done in double and keeps the time of day: 1000000000 s gives 25569 +
// 11574.074074 = 37143.074074.
double UtcDate(uint32_t seconds) { return kEpochDate + seconds / kSecondsPerDay; }

VARIANT Date(double value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DATE;
  v.date = value;
  return v;
}

// Returns void because ASSERT_EQ needs it; a failure leaves only this helper, and the calling test
// goes on.
void SetTimes(const std::string& path, uint32_t atime, uint32_t mtime) {
  struct timespec times[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Asks the file system directly, so results are checked without the component. If stat fails, the
// failure is recorded and the zeroed struct is returned.
struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info;
}

// Sets TZ for the components made while it lives (they read the zone when they are created).
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    const char* old = getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (old != nullptr) old_ = old;
    // Tells an unset TZ from an empty one, so that the destructor can restore either.
    had_ = old != nullptr;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

// Each test runs once with blocking calls (true) and once without, on a session of its own.
class Attributes : public ::testing::TestWithParam<bool> {
 protected:
  void Connect() {
    session_ = std::make_unique<SftpSession>(SharedSshd());
    ASSERT_TRUE(session_->connected());
    session_->SetBlocking(GetParam());
  }
  void SetUp() override { Connect(); }
  SftpSession& s() { return *session_; }
  // Both modes use the same shared server, so the prefix keeps their files apart.
  std::string Name(const std::string& base) { return (GetParam() ? "b-" : "n-") + base; }
  std::unique_ptr<SftpSession> session_;
};

TEST_P(Attributes, GetAttributesReportsTheFileInUtc) {
  std::string file = s().sshd().WriteRootFile(Name("hundred"), std::string(100, 'x'));
  chmod(file.c_str(), 0640);
  // Comes after the write, which would itself have changed the modification time.
  SetTimes(file, 1000000000u, kAfter2038);
  s()->put_Timezone(ZoneUTC);
  auto path = Path(file);
  ASSERT_EQ(s().Run([&] { return s()->GetAttributes(**path, VARIANT_FALSE); }), 0)
      << s().ErrorText();
  ASSERT_EQ(s().Count(DISPID_EVENT_Attributes), 1u);
  const Received& event = s().Last(DISPID_EVENT_Attributes);
  const TestAccount& account = EnsureTestAccount();
  // The mode carries the file type with the permissions: octal 0100640 is a regular file with
  // 0640, the 81A0 of the ListItem text below.
  EXPECT_EQ(event.numbers, (std::vector<LONG>{100, static_cast<LONG>(account.uid),
                                              static_cast<LONG>(account.gid), 0100640}));
  ASSERT_EQ(event.doubles.size(), 2u);
  // The tolerance of 1e-6 day is about 0.09 s, so an error of one second (1.2e-5 day) fails.
  EXPECT_NEAR(event.doubles[0], UtcDate(1000000000u), 1e-6);
  EXPECT_NEAR(event.doubles[1], UtcDate(kAfter2038), 1e-6);
  std::string text = s().ListItem();
  // Compares only what stands before the dates.
  EXPECT_EQ(text.substr(0, text.find("CreationDate")),
            "Size 100\r\nUid " + std::to_string(account.uid) + "\r\nGid " +
                std::to_string(account.gid) + "\r\nPermissions 81A0\r\n");
  // GetAttributes is not a pending method, but it ends with Done like the others.
  EXPECT_EQ(s().Count(DISPID_EVENT_Done), 1u);
}

TEST_P(Attributes, FilesAbove4GiBUseAttributes64) {
  std::string file = s().sshd().WriteRootFile(Name("sparse5g"), "");
  // Extends the empty file to 5368709120 bytes without writing any data.
  ASSERT_EQ(truncate(file.c_str(), 5LL << 30), 0);
  auto path = Path(file);
  ASSERT_EQ(s().Run([&] { return s()->GetAttributes(**path, VARIANT_TRUE); }), 0);
  EXPECT_EQ(s().Count(DISPID_EVENT_Attributes), 0u);
  ASSERT_EQ(s().Count(DISPID_EVENT_Attributes64), 1u);
  std::vector<LONG> numbers = s().Last(DISPID_EVENT_Attributes64).numbers;
  ASSERT_GE(numbers.size(), 2u);
  // The size arrives as two 32-bit halves, low first: 5 GiB = 1 * 4294967296 + 1073741824.
  EXPECT_EQ(numbers[0], 1073741824);
  EXPECT_EQ(numbers[1], 1);
  EXPECT_EQ(s().ListItem().substr(0, 17), "Size 5368709120\r\n");
}

TEST_P(Attributes, FollowSymLinkChoosesStatOverLstat) {
  std::string target = s().sshd().WriteRootFile(Name("target"), "12345");
  std::string link = s().sshd().RootPath(Name("link"));
  // Removes a link left by an earlier run, since symlink fails on an existing name. The result is
  // ignored because there may be none.
  unlink(link.c_str());
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  auto path = Path(link);
  ASSERT_EQ(s().Run([&] { return s()->GetAttributes(**path, VARIANT_FALSE); }), 0);
  // The top four mode bits are the file type: 0xA000 is a symbolic link, so the link itself was
  // described. With VARIANT_TRUE below, the type is 0x8000, a regular file, and the size is the
  // target's 5 bytes.
  EXPECT_EQ(s().Last(DISPID_EVENT_Attributes).numbers.at(3) & 0xF000, 0xA000);
  ASSERT_EQ(s().Run([&] { return s()->GetAttributes(**path, VARIANT_TRUE); }), 0);
  EXPECT_EQ(s().Last(DISPID_EVENT_Attributes).numbers.at(0), 5);
  EXPECT_EQ(s().Last(DISPID_EVENT_Attributes).numbers.at(3) & 0xF000, 0x8000);
}

TEST_P(Attributes, GetAttributesOfMissingPathFails) {
  auto path = Path(s().sshd().RootPath("absent"));
  EXPECT_EQ(s().Run([&] { return s()->GetAttributes(**path, VARIANT_FALSE); }), 30018);
  // The server's own status is kept beside the client's code; 2 is SSH_FX_NO_SUCH_FILE.
  EXPECT_EQ(s().ServerErrorCode(), 2);
}

TEST_P(Attributes, SetAttributesChangesSizePermissionsAndTimesAfter2038) {
  std::string file = s().sshd().WriteRootFile(Name("set"), std::string(50, 'y'));
  s()->put_Timezone(ZoneUTC);
  auto path = Path(file);
  VARIANT mtime = Date(UtcDate(kLate2105));
  VARIANT atime = Date(UtcDate(kAfter2038));
  ASSERT_EQ(s().Run([&] {
    // The access time goes before the modification time, the same order as in the event's doubles.
    return s()->SetAttributes(**path, Long(10), Missing(), Missing(), Long(0600), atime, mtime);
  }),
            0)
      << s().ErrorText();
  struct stat info = StatOf(file);
  EXPECT_EQ(info.st_size, 10);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // The unsigned cast makes a time that wrapped to a negative value a huge number, which cannot
  // match.
  EXPECT_EQ(static_cast<uint64_t>(info.st_mtime), kLate2105);
  EXPECT_EQ(static_cast<uint64_t>(info.st_atime), kAfter2038);
  // And back: the same times come out of GetAttributes.
  ASSERT_EQ(s().Run([&] { return s()->GetAttributes(**path, VARIANT_FALSE); }), 0);
  const Received& event = s().Last(DISPID_EVENT_Attributes);
  EXPECT_NEAR(event.doubles.at(0), UtcDate(kAfter2038), 1e-6);
  EXPECT_NEAR(event.doubles.at(1), UtcDate(kLate2105), 1e-6);
}

TEST_P(Attributes, SetAttributes64SetsOwnerAndLargeSize) {
  std::string file = s().sshd().WriteRootFile(Name("set64"), "");
  const TestAccount& account = EnsureTestAccount();
  auto path = Path(file);
  ASSERT_EQ(s().Run([&] {
    return s()->SetAttributes64(**path, Long(1), Long(1), Long(account.uid), Long(account.gid),
                                Missing(), Missing(), Missing());
  }),
            0)
      << s().ErrorText();
  // The first two numbers are the low and high halves of the size: 1 * 2^32 + 1 = 4294967297.
  EXPECT_EQ(StatOf(file).st_size, (1LL << 32) + 1);
}

TEST_P(Attributes, NothingToSetCompletesAtOnce) {
  size_t events = s().sink.events.size();
  // The path does not exist, so a request for it would have come back as an error instead of code
  // 0.
  auto path = Path(s().sshd().RootPath("absent-too"));
  EXPECT_EQ(
      s()->SetAttributes(**path, Missing(), Missing(), Missing(), Missing(), Missing(), Missing()),
      S_OK);
  // Done at once, without a request and without a state change.
  ASSERT_EQ(s().sink.events.size(), events + 1);
  EXPECT_EQ(s().sink.events.back().id, DISPID_EVENT_Done);
  EXPECT_EQ(s().sink.events.back().numbers.at(0), 0);
  EXPECT_EQ(s().com.State(), Connected);
}

TEST_P(Attributes, DatesTheWireCannotCarryAreRefused) {
  std::string file = s().sshd().WriteRootFile(Name("refused"), "");
  s()->put_Timezone(ZoneUTC);
  auto path = Path(file);
  // One day before 1970 would need negative seconds, one day past 0xFFFFFFFF overflows the 32-bit
  // field, and 3000000 lies beyond year 9999 (day 2958465).
  for (double date : {UtcDate(0) - 1.0, UtcDate(0xFFFFFFFFu) + 1.0, 3000000.0}) {
    VARIANT mtime = Date(date);
    // Called without Run because the refusal is the return value of the call itself.
    EXPECT_EQ(SftpSession::CodeOf(s()->SetAttributes(**path, Missing(), Missing(), Missing(),
                                                     Missing(), Missing(), mtime)),
              380)
        << date;
  }
  EXPECT_EQ(s().com.State(), Connected);
}

INSTANTIATE_TEST_SUITE_P(Modes, Attributes, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Blocking" : "NonBlocking"; });

// Local time both ways, in zones with daylight saving on either side of the equator: January
// is summer in Sydney and winter in Berlin.
struct ZoneCase {
  const char* name;
  const char* zone;
  uint32_t seconds;
  double offsetHours;  // local time - UTC at that moment
};
using ::bvk::test::PrintTo;

// The last row lies past 2^31 seconds, so the zone's rules must still apply there.
const ZoneCase kZones[] = {
    {"SydneySummer", "Australia/Sydney", 1705320000u, 11},  // 2024-01-15 12:00 UTC
    {"SydneyWinter", "Australia/Sydney", 1721044800u, 10},  // 2024-07-15 12:00 UTC
    {"BerlinWinter", "Europe/Berlin", 1705320000u, 1},
    {"BerlinSummer", "Europe/Berlin", 1721044800u, 2},
    {"SydneyAfter2038", "Australia/Sydney", 2221300800u, 10},  // 2040-05-22 12:00 UTC
};

// Has no session in the fixture, because each test must set its zone before the component is
// created.
class LocalTimes : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LocalTimes, GetAndSetConvertThroughTheZone) {
  const ZoneCase& c = GetParam();
  // Declared before the session, so it is set first and restored only after the session is gone.
  ScopedZone zone(c.zone);
  SftpSession s(SharedSshd());
  ASSERT_TRUE(s.connected());
  s.SetBlocking(true);
  std::string file = s.sshd().WriteRootFile(std::string("zone-") + c.name, "");
  SetTimes(file, c.seconds, c.seconds);
  auto path = Path(file);
  ASSERT_EQ(s.Run([&] { return s->GetAttributes(**path, VARIANT_FALSE); }), 0);
  // For SydneySummer: 45306.5 + 11/24 = 45306.958333, which is 23:00 local time.
  double local = UtcDate(c.seconds) + c.offsetHours / 24.0;
  EXPECT_NEAR(s.Last(DISPID_EVENT_Attributes).doubles.at(1), local, 1e-6);

  // One local day equals 86400 s only if no clock change falls between, so a new row needs a date
  // away from the change.
  VARIANT mtime = Date(local + 1.0);  // one day later, same local hour
  ASSERT_EQ(s.Run([&] {
    return s->SetAttributes(**path, Missing(), Missing(), Missing(), Missing(), Missing(), mtime);
  }),
            0)
      << s.ErrorText();
  EXPECT_EQ(static_cast<uint64_t>(StatOf(file).st_mtime), c.seconds + 86400u);
  // Only the modification time was given: the access time goes as 0.
  EXPECT_EQ(StatOf(file).st_atime, 0);
}

// The row's name becomes part of the test name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Zones, LocalTimes, ::testing::ValuesIn(kZones),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
