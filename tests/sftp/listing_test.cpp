// Listings and attributes against the private sshd: ListNames, ListDir and ListAttributes over
// a directory that takes several NAME batches, the item objects and their enumerator,
// GetAttributes and SetAttributes with times on both sides of 2038 in UTC and in local time.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "tests/sftp/sftp_session.h"

namespace bvk::test {
namespace {

// Runs the listing methods on folders of the shared server and compares what the events delivered
// with the ListItem text and the files known to be there. The parameterized tests open a new
// session each and run once blocking and once not, while the chaining and time tests choose their
// mode themselves. Tests that must act during a listing put their own handler into sink.onEvent,
// pass each event on to the previous handler first, and put that one back afterwards. The large
// folder is built on first use and then shared, so no test may change it.
constexpr int kManyEntries = 1000;

// Splits at CR LF and drops the separators. A rest without one is kept but marked, so "a\r\nb"
// gives "a" and "b<no CR LF>" and a comparison with the plain name fails. Empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A folder below the server's root holding `count` files e0000..., made once per program.
const std::string& ManyEntriesDir() {
  static std::string dir;
  // The empty string means "not built yet"; later calls return the same path without touching the
  // server's files.
  if (dir.empty()) {
    SshdPeer& sshd = SharedSshd();
    dir = sshd.MakeRootDir("many");
    for (int i = 0; i < kManyEntries; ++i) {
      char name[32];
      snprintf(name, sizeof name, "many/e%04d", i);
      sshd.WriteRootFile(name, "");
    }
  }
  return dir;
}

// The bool parameter is the blocking mode. A fatal failure in SetUp keeps the test body from
// running, so the bodies can rely on a connected session.
class Listing : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    session_ = std::make_unique<SftpSession>(SharedSshd());
    ASSERT_TRUE(session_->connected());
    session_->SetBlocking(GetParam());
  }
  SftpSession& s() { return *session_; }
  std::unique_ptr<SftpSession> session_;
};

TEST_P(Listing, ManyEntriesComeInSeveralBatchesEachExactlyOnce) {
  auto path = Path(ManyEntriesDir());
  ASSERT_EQ(s().Run([&] { return s()->ListNames(**path); }), 0) << s().ErrorText();
  std::vector<std::string> batches = s().Texts(DISPID_EVENT_ListItems);
  // With a single batch the joining below would prove nothing, so the folder has to be large
  // enough for several.
  EXPECT_GT(batches.size(), 1u);
  std::string joined;
  for (const std::string& batch : batches) joined += batch;
  EXPECT_EQ(s().ListItem(), joined);
  std::vector<std::string> names = Lines(joined);
  // Multisets keep duplicates: an entry delivered twice, say at the border of two batches, would
  // vanish in a plain set.
  std::multiset<std::string> seen(names.begin(), names.end());
  std::multiset<std::string> expected = {"./", "../"};
  for (int i = 0; i < kManyEntries; ++i) {
    char name[16];
    snprintf(name, sizeof name, "e%04d", i);
    expected.insert(name);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(s().Count(DISPID_EVENT_Done), 1u);
  EXPECT_EQ(s().com.State(), Connected);
}

TEST_P(Listing, NamesGetASlashOnlyForDirectories) {
  SshdPeer& sshd = s().sshd();
  // Both modes run against the same server, and symlink fails on an existing name, so each mode
  // gets its own folder.
  std::string dir = sshd.MakeRootDir(GetParam() ? "suffix-b" : "suffix-n");
  // MakeRootDir returns an absolute path but takes one relative to the root. Cutting the root and
  // its slash turns "/r/suffix-b" under "/r" back into "suffix-b".
  sshd.MakeRootDir(dir.substr(sshd.root().size() + 1) + "/src");
  sshd.WriteRootFile(dir.substr(sshd.root().size() + 1) + "/file", "x");
  ASSERT_EQ(symlink("src", (dir + "/link").c_str()), 0);
  // lchown changes the owner of the link itself; chown would follow it to src.
  lchown((dir + "/link").c_str(), EnsureTestAccount().uid, EnsureTestAccount().gid);
  auto path = Path(dir);
  ASSERT_EQ(s().Run([&] { return s()->ListNames(**path); }), 0) << s().ErrorText();
  std::vector<std::string> names = Lines(s().ListItem());
  std::sort(names.begin(), names.end());
  // The link leads to a folder and still gets no slash, so the suffix goes by the entry itself and
  // not by its target. "../" sorts before "./" because '.' comes before '/' in ASCII.
  EXPECT_EQ(names, (std::vector<std::string>{"../", "./", "file", "link", "src/"}));

  ASSERT_EQ(s().Run([&] { return s()->ListDir(**path); }), 0) << s().ErrorText();
  std::vector<std::string> lines = Lines(s().ListItem());
  ASSERT_EQ(lines.size(), 5u);
  int files = 0;
  for (const std::string& line : lines) {
    // The server's long form: mode letters first, the name last.
    if (line.size() > 4 && line.compare(line.size() - 4, 4, "file") == 0) {
      ++files;
      EXPECT_EQ(line.substr(0, 1), "-") << line;
    }
  }
  EXPECT_EQ(files, 1);
}

TEST_P(Listing, MissingDirectoryFailsWithTheServerStatus) {
  auto path = Path(s().sshd().RootPath("no-such-dir"));
  EXPECT_EQ(s().Run([&] { return s()->ListDir(**path); }), 30018);
  // The method's own result and the server's status are separate numbers: 2 is the SFTP status for
  // a missing file, and the text below belongs to it.
  EXPECT_EQ(s().ServerErrorCode(), 2);
  EXPECT_EQ(s().ErrorText(), "Server returned an error: No such file or folder");
  EXPECT_EQ(s().Count(DISPID_EVENT_Done), 1u);
}

TEST_P(Listing, AbortEndsTheListingAtTheNextBatch) {
  auto path = Path(ManyEntriesDir());
  auto previous = s().sink.onEvent;
  s().sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
    if (previous) previous(id, params);
    // Abort is called from inside the first batch's event. The folder is known to take several
    // batches, so a count of one below shows that the rest were not delivered.
    if (id == DISPID_EVENT_ListItems) s()->Abort();
  };
  EXPECT_EQ(s().Run([&] { return s()->ListNames(**path); }), 30037);
  EXPECT_EQ(s().Count(DISPID_EVENT_ListItems), 1u);
  EXPECT_EQ(s().Count(DISPID_EVENT_Done), 1u);
  EXPECT_EQ(s().Last(DISPID_EVENT_Done).texts,
            std::vector<std::string>{"Current method was aborted."});
  // The handle was closed: the next method runs normally.
  s().sink.onEvent = previous;
  auto dot = Path(".");
  EXPECT_EQ(s().Run([&] { return s()->RealPath(**dot); }), 0);
}

// A host that starts its next method from the Done of an aborted listing: that method runs to
// its own Done, untouched by the closing of the listing's handle.
TEST(ListingChain, MethodStartedFromTheDoneOfAnAbortedListingRuns) {
  SftpSession session(SharedSshd());
  ASSERT_TRUE(session.connected());
  session.SetBlocking(false);
  auto path = Path(ManyEntriesDir());
  auto dot = Path(".");
  // Starts as a failure, so a handler that never reaches RealPath is caught by the S_OK check
  // below.
  HRESULT chained = E_FAIL;
  auto previous = session.sink.onEvent;
  session.sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
    if (previous) previous(id, params);
    if (id == DISPID_EVENT_ListItems) session->Abort();
    // Only the first Done starts a method. Without the count, the Done of RealPath would start
    // another one, and so on.
    if (id == DISPID_EVENT_Done && session.Count(DISPID_EVENT_Done) == 1) {
      chained = session->RealPath(**dot);
    }
  };
  // The chained method may finish within the same pump as the listing, so each Done is read
  // in its place rather than as the last one.
  ASSERT_EQ(session->ListNames(**path), S_OK);
  EXPECT_TRUE(PumpUntil([&] { return session.Count(DISPID_EVENT_Done) == 2; }, kPumpLimit));
  ASSERT_EQ(chained, S_OK);
  session.sink.onEvent = previous;
  auto done = session.Numbers(DISPID_EVENT_Done);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].at(0), 30037);
  EXPECT_EQ(done[1].at(0), 0);
  // The text is now RealPath's answer for ".", the server's root, with nothing left over from the
  // aborted listing.
  EXPECT_EQ(session.ListItem(), SharedSshd().root());
  EXPECT_EQ(session.com.State(), Connected);
}

TEST_P(Listing, AttributesArriveAsItemObjects) {
  // QueryInterface adds a reference, so the collections stay valid after their events have ended.
  // The loop below releases each one.
  std::vector<ISftpItems*> batches;
  auto previous = s().sink.onEvent;
  s().sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
    if (previous) previous(id, params);
    if (id != DISPID_EVENT_AttributesData) return;
    ISftpItems* items = nullptr;
    params->rgvarg[0].pdispVal->QueryInterface(IID_ISftpItems, reinterpret_cast<void**>(&items));
    batches.push_back(items);
  };
  auto path = Path(ManyEntriesDir());
  ASSERT_EQ(s().Run([&] { return s()->ListAttributes(**path); }), 0) << s().ErrorText();
  s().sink.onEvent = previous;
  EXPECT_GT(batches.size(), 1u);
  // ListAttributes reports through AttributesData alone, yet the ListItem text still has one line
  // per entry, the two dot entries included.
  EXPECT_EQ(s().Count(DISPID_EVENT_ListItems), 0u);
  EXPECT_EQ(Lines(s().ListItem()).size(), size_t{kManyEntries + 2});

  size_t total = 0;
  std::set<std::string> names;
  for (ISftpItems* items : batches) {
    ASSERT_NE(items, nullptr);
    SHORT count = 0;
    ASSERT_EQ(items->get_Count(&count), S_OK);
    total += static_cast<size_t>(count);
    ISftpItem* item = nullptr;
    // Valid indexes run from 0 to count - 1, so these are the nearest wrong ones on either side.
    EXPECT_EQ(items->get_Item(count, &item), E_INVALIDARG);
    EXPECT_EQ(items->get_Item(-1, &item), E_INVALIDARG);
    // The enumerator outlives the collection it came from.
    IUnknown* unknown = nullptr;
    ASSERT_EQ(items->get__NewEnum(&unknown), S_OK);
    IEnumVARIANT* enumerator = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&enumerator)),
              S_OK);
    unknown->Release();
    items->Release();
    VARIANT value;
    VariantInit(&value);
    ULONG fetched = 0;
    SHORT seen = 0;
    while (enumerator->Next(1, &value, &fetched) == S_OK) {
      ++seen;
      ISftpItem* entry = nullptr;
      value.pdispVal->QueryInterface(IID_ISftpItem, reinterpret_cast<void**>(&entry));
      BSTR name = nullptr;
      entry->get_Name(&name);
      names.insert(Take(name));
      LONG sizeLo = -1, permissions = 0;
      entry->get_SizeLo(&sizeLo);
      entry->get_Permissions(&permissions);
      // The files were written empty, so a size other than 0 is allowed only with the directory
      // bit: 0x41ED has 0x4000 set, 0x81A4 does not.
      EXPECT_EQ(sizeLo == 0 || (permissions & 0x4000) != 0, true);
      entry->Release();
      VariantClear(&value);
      // Keeps an enumerator that never reports its end from hanging the test.
      if (seen > 10000) break;
    }
    EXPECT_EQ(seen, count);
    // A clone goes on from where its source stands.
    EXPECT_EQ(enumerator->Reset(), S_OK);
    ASSERT_EQ(enumerator->Skip(1), count > 1 ? S_OK : S_FALSE);
    IEnumVARIANT* clone = nullptr;
    ASSERT_EQ(enumerator->Clone(&clone), S_OK);
    VARIANT pair[2];
    VariantInit(&pair[0]);
    VariantInit(&pair[1]);
    ULONG got = 0;
    // The source has skipped one entry, so the clone has count - 1 left. For a count of 100 it
    // fetches 2 and returns S_OK; for a count of 2 it fetches 1 and returns S_FALSE.
    EXPECT_EQ(clone->Next(2, pair, &got), count >= 3 ? S_OK : S_FALSE);
    EXPECT_EQ(got, static_cast<ULONG>(std::min<int>(2, count - 1)));
    VariantClear(&pair[0]);
    VariantClear(&pair[1]);
    clone->Release();
    // The source still stands after its first entry, so skipping count entries asks for one more
    // than remain.
    EXPECT_EQ(enumerator->Skip(static_cast<ULONG>(count)), S_FALSE);
    enumerator->Release();
  }
  EXPECT_EQ(total, size_t{kManyEntries + 2});
  // The total and the number of different names are both 1002, so no entry came twice and none is
  // missing.
  EXPECT_EQ(names.size(), size_t{kManyEntries + 2});
  EXPECT_EQ(names.count("e0999"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, Listing, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Blocking" : "NonBlocking"; });

// The times of listing items cover the whole unsigned 32-bit range of the protocol: a file
// whose times lie after 2038-01-19 (and shortly before 2106) lists with those dates, not 0.
constexpr double kEpochDate = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

// Times are unsigned seconds since 1970; a signed 32-bit field would turn 0x80000000 into a date
// before 1970.
struct ItemTime {
  const char* name;
  uint32_t atime;
  uint32_t mtime;
};

TEST(ItemTimes, ListedTimesAfter2038KeepTheirDates) {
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
    // utimensat takes the access time first and the modification time second. It has to follow the
    // write, which sets the modification time itself.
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
      // Keyed by name because the server's order is not fixed and the entries may be spread over
      // several events.
      listed[WideToAnsi(name)] = {atime, mtime};
      SysFreeString(name);
      item->Release();
    }
    items->Release();
  };
  auto path = Path(dir);
  ASSERT_EQ(s.Run([&] { return s->ListAttributes(**path); }), 0) << s.ErrorText();
  s.sink.onEvent = previous;
  for (const ItemTime& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked before the map is indexed: operator[] would add a missing name with zero dates and
    // hide that it was never listed.
    ASSERT_EQ(listed.count(c.name), 1u);
    // 0x7FFFFFFF seconds are about 24855.1348 days, which gives the date 50424.1348.
    EXPECT_NEAR(listed[c.name].first, kEpochDate + c.atime / kSecondsPerDay, 1e-6);
    EXPECT_NEAR(listed[c.name].second, kEpochDate + c.mtime / kSecondsPerDay, 1e-6);
  }
}

}  // namespace
}  // namespace bvk::test
