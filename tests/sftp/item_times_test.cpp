// The times of listing items cover the whole unsigned 32-bit range of the protocol: a file
// whose times lie after 2038-01-19 (and shortly before 2106) lists with those dates, not 0.
#include <fcntl.h>
#include <sys/stat.h>

#include <map>

#include "tests/sftp/sftp_session.h"

namespace bvk::test {
namespace {

// Gives files on the shared server chosen access and modification times, lists their folder with
// ListAttributes and compares each item's DATE values with the expected days. The event handler
// fills a map keyed by file name while the listing runs, and the checks read it once Run has
// returned. The session is set to UTC first, so an expected date is plain arithmetic on the
// seconds.
constexpr double kEpochDate = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

struct ItemTime {
  const char* name;
  uint32_t atime;
  uint32_t mtime;
};

TEST(ItemTimes, ListedTimesAfter2038KeepTheirDates) {
  // In the last three cases the two times differ, so swapping access and modification time would
  // show. 4291747200 seconds are exactly 49673 days, which gives the expected date 75242.0.
  const ItemTime cases[] = {
      {"LastSignedSecond", 0x7FFFFFFFu, 0x7FFFFFFFu},
      {"FirstSecondAfter2038", 0x80000000u, 0x80000000u + 1u},
      {"Year2105", 4291747200u - 86400u, 4291747200u},
      {"LastUnsignedSecond", 0xFFFFFFFFu, 0xFFFFFFFEu},
  };
  SftpSession s(SharedSshd());
  ASSERT_TRUE(s.connected());
  s.SetBlocking(true);
  ASSERT_EQ(s->put_Timezone(ZoneUTC), S_OK);
  std::string dir = s.sshd().MakeRootDir("item-times");
  for (const ItemTime& c : cases) {
    std::string file = s.sshd().WriteRootFile(std::string("item-times/") + c.name, "x");
    struct timespec times[2] = {{static_cast<time_t>(c.atime), 0},
                                {static_cast<time_t>(c.mtime), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }

  std::map<std::string, std::pair<DATE, DATE>> listed;
  auto previous = s.sink.onEvent;
  s.sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
    if (previous) previous(id, params);
    if (id != DISPID_EVENT_AttributesData) return;
    ISftpItems* items = nullptr;
    params->rgvarg[0].pdispVal->QueryInterface(IID_ISftpItems, reinterpret_cast<void**>(&items));
    ASSERT_NE(items, nullptr);
    SHORT count = 0;
    items->get_Count(&count);
    for (SHORT i = 0; i < count; ++i) {
      ISftpItem* item = nullptr;
      ASSERT_EQ(items->get_Item(i, &item), S_OK);
      BSTR name = nullptr;
      item->get_Name(&name);
      DATE atime = 0, mtime = 0;
      item->get_AccessTime(&atime);
      item->get_ModificationTime(&mtime);
      listed[WideToAnsi(name)] = {atime, mtime};
      SysFreeString(name);
      item->Release();
    }
    items->Release();
  };
  auto path = Path(dir);
  ASSERT_EQ(s.Run([&] { return s->ListAttributes(**path); }), 0) << s.ErrorText();
  // The handler refers to locals of this test, so the old one goes back before they are destroyed.
  s.sink.onEvent = previous;
  for (const ItemTime& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(listed.count(c.name), 1u);
    // 1e-6 of a day is about 0.09 seconds, so an error of one second (about 1.2e-5) fails.
    EXPECT_NEAR(listed[c.name].first, kEpochDate + c.atime / kSecondsPerDay, 1e-6);
    EXPECT_NEAR(listed[c.name].second, kEpochDate + c.mtime / kSecondsPerDay, 1e-6);
  }
}

}  // namespace
}  // namespace bvk::test
