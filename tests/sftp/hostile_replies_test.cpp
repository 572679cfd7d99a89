// Lying SFTP servers (the paramiko peer's scripted replies) against raw reads and listings: a
// DATA reply longer than the RemoteRead asked for ends it with 30011 and reaches nobody, and
// the raw file stays usable. A listing the server never ends (NAME for every READDIR) ends with
// 30011 once it passes its bound on entries or on name bytes, with its handle closed and the
// connection usable. The same lies against downloads play in memory
// (engine_hostile_replies_test.cpp).
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "tests/sftp/sftp_session.h"
#include "tests/support/case_names.h"
#include "tests/support/host_variant.h"
#include "tests/support/peer_scripted.h"

namespace bvk::test {
namespace {

using std::chrono::steady_clock;

using ::bvk::test::PrintTo;

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// RemoteRead follows the same rule: a DATA longer than its Count ends the call with 30011,
// nothing of it reaches the host (no result, no RemoteData), and the raw file stays open, so
// the next RemoteRead (answered by the server itself) reads the file.
struct LyingRawRead {
  const char* name;
  LONG type;  // the result kind RemoteRead is asked for
};

class HostileRawReads : public ::testing::TestWithParam<LyingRawRead> {};

TEST_P(HostileRawReads, RefuseMoreThanCount) {
  const LyingRawRead& c = GetParam();
  ParamikoPeer peer;
  ASSERT_TRUE(peer.Start({.replies = {{.op = "read",
                                       .action = "reply",
                                       .type = 103,
                                       .bodyHex = "00000009" + Hex("ABCDEFGHI"),
                                       .count = 1}}}));
  WriteLocal(peer.RootPath("raw.bin"), "contents");
  Client client;
  client.Apply({.login = peer.login(), .password = peer.password()});
  ASSERT_EQ(client.ConnectBlocking(peer.port()), S_OK) << peer.log();
  Text name(u"/raw.bin");
  ASSERT_EQ(client.com->RemoteOpen(name.Bstr(), static_cast<RemotePermissions>(0)), S_OK);

  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(SftpSession::CodeOf(client.com->RemoteRead(0, 0, 8, Long(c.type), &result)), 30011);
  EXPECT_EQ(result.vt, VT_EMPTY);
  EXPECT_EQ(client.Count(DISPID_EVENT_RemoteData), 0u);
  ASSERT_GE(client.Count(DISPID_EVENT_Done), 1u);
  EXPECT_EQ(client.Last(DISPID_EVENT_Done).numbers.at(0), 30011);
  EXPECT_EQ(client.com.State(), Connected);
  EXPECT_EQ(peer.Events("reply").size(), 1u);

  ASSERT_EQ(client.com->RemoteRead(0, 0, 8, Long(8), &result), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(WideToAnsi(result.bstrVal), "contents");
  VariantClear(&result);
  EXPECT_EQ(client.com->RemoteClose(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Replies, HostileRawReads,
                         ::testing::Values(LyingRawRead{"AsString", VT_BSTR},
                                           LyingRawRead{"AsBytes", VT_ARRAY | VT_UI1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A NAME reply's body after its id: `count` entries named "name" with the long line
// "longline" and no attributes, 12 bytes of names each.
std::string NameBatchHex(uint32_t count) {
  std::string body;
  for (int shift = 24; shift >= 0; shift -= 8) body += static_cast<char>(count >> shift);
  const std::string entry("\0\0\0\x04name\0\0\0\x08longline\0\0\0\0", 24);
  for (uint32_t i = 0; i < count; ++i) body += entry;
  return Hex(body);
}
constexpr uint64_t kNameBytesPerEntry = 12;

enum class ListingMethod { kNames, kDir, kAttributes };

struct EndlessListing {
  const char* name;
  ListingMethod method;
  ListingBounds bounds;
  int batches;      // NAME replies of 4 entries before the server's own (empty) listing; 0: all
  int code;         // what the listing ends with
  size_t received;  // entries the host sees
};

constexpr uint64_t kMany = uint64_t{1} << 40;
const EndlessListing kListings[] = {
    {"NamesPastTheEntryBound", ListingMethod::kNames, {10, kMany}, 0, 30011, 8},
    {"DirPastTheNameBytes", ListingMethod::kDir, {kMany, 100}, 0, 30011, 8},
    {"AttributesPastTheEntryBound", ListingMethod::kAttributes, {10, kMany}, 0, 30011, 8},
    {"AttributesPastTheNameBytes", ListingMethod::kAttributes, {kMany, 100}, 0, 30011, 8},
    {"NamesAtTheEntryBound", ListingMethod::kNames, {12, kMany}, 3, 0, 12},
    {"NamesOneEntryPast", ListingMethod::kNames, {11, kMany}, 3, 30011, 8},
    {"DirAtTheNameBytes", ListingMethod::kDir, {kMany, 12 * kNameBytesPerEntry}, 3, 0, 12},
    {"DirOneBytePast", ListingMethod::kDir, {kMany, 12 * kNameBytesPerEntry - 1}, 3, 30011, 8},
};

size_t LinesOf(const Client& client) {
  BSTR text = nullptr;
  client.com->get_ListItem(&text);
  std::string lines = Take(text);
  size_t count = 0;
  for (size_t at = lines.find("\r\n"); at != std::string::npos; at = lines.find("\r\n", at + 2)) {
    ++count;
  }
  return count;
}

size_t ClosesOf(const ScriptedPeer& peer) {
  size_t count = 0;
  for (const std::string& request : peer.Events("sftp")) count += request.rfind("close", 0) == 0;
  return count;
}

// Runs one non-blocking method to its Done, pumping for a bounded time: the code it ended with,
// or kNoEvent when it did not end.
int RunToDone(Client& client, const std::function<HRESULT()>& call) {
  client.com->put_Blocking(VARIANT_FALSE);
  const size_t before = client.Count(DISPID_EVENT_Done);
  HRESULT hr = call();
  if (FAILED(hr)) return SftpSession::CodeOf(hr);
  if (!PumpUntil([&] { return client.Count(DISPID_EVENT_Done) > before; }, kPumpLimit)) {
    return Client::kNoEvent;
  }
  return client.Last(DISPID_EVENT_Done).numbers.at(0);
}

int RunListing(Client& client, ListingMethod method, const std::string& path) {
  auto remote = Path(path);
  return RunToDone(client, [&] {
    switch (method) {
      case ListingMethod::kNames:
        return client.com->ListNames(**remote);
      case ListingMethod::kDir:
        return client.com->ListDir(**remote);
      case ListingMethod::kAttributes:
        return client.com->ListAttributes(**remote);
    }
    return E_FAIL;
  });
}

int RunRealPath(Client& client) {
  auto here = Path(".");
  return RunToDone(client, [&] { return client.com->RealPath(**here); });
}

class EndlessListings : public ::testing::TestWithParam<EndlessListing> {};

TEST_P(EndlessListings, EndAtTheirBounds) {
  const EndlessListing& c = GetParam();
  ParamikoPeer peer;
  ASSERT_TRUE(peer.Start({.replies = {{.op = "readdir",
                                       .action = "reply",
                                       .type = 104,
                                       .bodyHex = NameBatchHex(4),
                                       .count = c.batches}}}));
  mkdir(peer.RootPath("endless").c_str(), 0755);
  Client client;
  client.Apply({.login = peer.login(), .password = peer.password()});
  ASSERT_EQ(client.ConnectBlocking(peer.port()), S_OK) << peer.log();
  client.com.Inside().Sftp().SetListingBounds(c.bounds);
  size_t items = 0;
  client.inside = [&](DISPID id) { items += id == DISPID_EVENT_AttributesData ? 4 : 0; };

  EXPECT_EQ(RunListing(client, c.method, "/endless"), c.code);
  EXPECT_EQ(client.Count(DISPID_EVENT_Done), 1u);
  EXPECT_EQ(client.com.State(), Connected);
  EXPECT_EQ(LinesOf(client), c.received);
  if (c.method == ListingMethod::kAttributes) {
    EXPECT_EQ(items, c.received);
  }
  const size_t replies = peer.Events("reply").size();
  EXPECT_EQ(replies, c.batches != 0 ? static_cast<size_t>(c.batches) : c.received / 4 + 1);

  // The connection goes on: the handle was closed before anything else was asked.
  EXPECT_EQ(RunRealPath(client), 0);
  EXPECT_EQ(ClosesOf(peer), 1u);
  EXPECT_EQ(peer.Events("reply").size(), replies) << "asked again after the end";
}

INSTANTIATE_TEST_SUITE_P(Replies, EndlessListings, ::testing::ValuesIn(kListings),
                         [](const auto& info) { return std::string(info.param.name); });

// The bounds as they are: a million entries pass, the next batch ends the listing. 50 replies of
// 20,000 entries each reach the bound exactly.
TEST(EndlessListingAtTheRealBound, EndsAfterAMillionEntries) {
  static_assert(kMaxListingEntries == 1'000'000);
  static_assert(kMaxListingNameBytes == 256u << 20);
  ParamikoPeer peer;
  ASSERT_TRUE(peer.Start(
      {.replies = {
           {.op = "readdir", .action = "reply", .type = 104, .bodyHex = NameBatchHex(20000)}}}));
  mkdir(peer.RootPath("endless").c_str(), 0755);
  Client client;
  client.Apply({.login = peer.login(), .password = peer.password()});
  ASSERT_EQ(client.ConnectBlocking(peer.port()), S_OK) << peer.log();
  EXPECT_EQ(RunListing(client, ListingMethod::kNames, "/endless"), 30011);
  EXPECT_EQ(client.Count(DISPID_EVENT_ListItems), 50u);
  EXPECT_EQ(LinesOf(client), kMaxListingEntries);
  EXPECT_EQ(peer.Events("reply").size(), 51u);
  EXPECT_EQ(RunRealPath(client), 0);
  EXPECT_EQ(ClosesOf(peer), 1u);
}

// A multi-file job lists through the same method: the folder that never ends is one failure
// (LoopError, then the job's end with 30011), not a job without end.
TEST(EndlessListingInAJob, EndsTheJob) {
  ParamikoPeer peer;
  ASSERT_TRUE(peer.Start(
      {.replies = {
           {.op = "readdir", .action = "reply", .type = 104, .bodyHex = NameBatchHex(4)}}}));
  mkdir(peer.RootPath("endless").c_str(), 0755);
  Client client;
  client.Apply({.login = peer.login(), .password = peer.password()});
  ASSERT_EQ(client.ConnectBlocking(peer.port()), S_OK) << peer.log();
  client.com.Inside().Sftp().SetListingBounds({.entries = 10});
  auto remote = Path("/endless");
  EXPECT_EQ(RunToDone(client, [&] { return client.com->LoopFiles(**remote, Missing()); }), 30011);
  EXPECT_EQ(client.Count(DISPID_EVENT_LoopError), 1u);
  EXPECT_EQ(client.com.State(), Connected);
  EXPECT_EQ(peer.Events("reply").size(), 3u);
  EXPECT_EQ(RunRealPath(client), 0);
  EXPECT_EQ(ClosesOf(peer), 1u);
}

}  // namespace
}  // namespace bvk::test
