// Transfers with many requests in flight against a server that answers READs in a shuffled
// order and often with fewer bytes than asked: every download form ends byte-exact with
// progress that only grows; an abort or a failure status in the middle ends the method as it
// should and leaves the connection usable; uploads keep a sliding window of WRITEs; the
// server's limits@openssh.com size the requests.
#include <algorithm>
#include <ostream>

#include "tests/sftp/sftp_session.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_scripted.h"

namespace bvk::test {
namespace {

constexpr LONG kInFlight = 16;

// A component connected to a scripted server with `inFlight` requests and `block` bytes per
// READ.
class PipelinedSession : public Client {
 public:
  PipelinedSession(ScriptedPeer& peer, LONG inFlight = kInFlight, LONG block = 32768) {
    Apply({.login = peer.login(), .password = peer.password()});
    EXPECT_EQ(com.Inside().put_RequestsInFlight(inFlight), S_OK);
    EXPECT_EQ(com.Inside().put_ReadBlockSize(block), S_OK);
    connected_ = ConnectBlocking(peer.port()) == S_OK;
    EXPECT_TRUE(connected_) << peer.log();
    sink.events.clear();
  }
  bool connected() const { return connected_; }
  IbvkSFTPCom* operator->() const { return com.get(); }
  std::string ErrorText() { return com.Inside().ErrorTextValue(); }
  int Code(HRESULT hr) { return SftpSession::CodeOf(hr); }
  std::string ListItem() { return com.Get(&IbvkSFTPCom::get_ListItem); }

  // The positions of every Progress event, in order.
  std::vector<LONG> Positions() const {
    std::vector<LONG> positions;
    for (const Received& e : sink.events) {
      if (e.id == DISPID_EVENT_Progress) positions.push_back(e.numbers.at(0));
    }
    return positions;
  }
  // Two RealPath calls succeed: nothing of the transfer before is left in the way.
  void ExpectUsable() {
    auto dot = Path(".");
    EXPECT_EQ(com->RealPath(**dot), S_OK) << ErrorText();
    EXPECT_EQ(com->RealPath(**dot), S_OK) << ErrorText();
    EXPECT_EQ(com.State(), Connected);
  }

 private:
  bool connected_ = false;
};

AsyncSshOptions Shuffling(std::vector<SftpFault> faults = {}) {
  return {.faults = std::move(faults), .shuffleReads = 8, .shortReads = true};
}

// Printable text with LF line ends and no CR, so its local form is the same with CR LF.
std::string TextLines(size_t size, unsigned seed) {
  std::string bytes = RandomBytes(size, seed);
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    bytes[i] = c % 40 == 0 ? '\n' : static_cast<char>('a' + c % 26);
  }
  return bytes;
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

enum class Form { kGetFile, kResume, kText, kGetFileAt, kGetData, kGetDataAt };

struct DownloadCase {
  const char* name;
  Form form;
};

class PipelinedDownload : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(PipelinedDownload, ShuffledShortRepliesGiveTheExactBytes) {
  const DownloadCase& c = GetParam();
  AsyncSshPeer peer;
  ASSERT_TRUE(peer.Start(Shuffling()));
  const bool text = c.form == Form::kText || c.form == Form::kGetData || c.form == Form::kGetDataAt;
  const std::string remote = text ? TextLines(700001, 3) : RandomBytes(1000003, 4);
  WriteLocal(peer.RootPath("file.bin"), remote);
  PipelinedSession s(peer);
  ASSERT_TRUE(s.connected());
  s->put_Blocking(VARIANT_TRUE);
  const std::string local = LocalDir().Path(std::string("pipelined-") + c.name);
  ::unlink(local.c_str());
  auto l = Path(local), r = Path("/file.bin");

  std::string expected = remote;
  size_t fetched = remote.size();  // bytes the READs bring
  HRESULT hr = E_FAIL;
  switch (c.form) {
    case Form::kGetFile:
      hr = s->GetFile(**l, **r);
      break;
    case Form::kResume:
      WriteLocal(local, remote.substr(0, 300001));
      s->put_Resume(VARIANT_TRUE);
      hr = s->GetFile(**l, **r);
      fetched -= 300001;
      break;
    case Form::kText:
      s->put_TransferMode(AscII);
      hr = s->GetFile(**l, **r);
      expected = WithCrLf(remote);
      break;
    case Form::kGetFileAt:
      hr = s->GetFileAt(**l, **r, 100000, 0, 500000);
      expected = remote.substr(100000, 500000);
      fetched = expected.size();
      break;
    case Form::kGetData:
      hr = s->GetData(**r);
      break;
    case Form::kGetDataAt:
      hr = s->GetDataAt(**r, 99999, 0, 400000);
      expected = remote.substr(99999, 400000);
      fetched = expected.size();
      break;
  }
  ASSERT_EQ(s.Code(hr), 0) << s.ErrorText() << peer.log();
  const bool toString = c.form == Form::kGetData || c.form == Form::kGetDataAt;
  if (toString) {
    EXPECT_TRUE(s.ListItem() == expected);
  } else {
    std::string got = ReadLocal(local);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
  }
  std::vector<LONG> positions = s.Positions();
  ASSERT_FALSE(positions.empty());
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end())
      << "a position reported twice";
  // The replies really came shuffled and short: more READs than blocks were needed.
  EXPECT_GT(peer.Events("read-length").size(), fetched / 32768 + 2);
  s.ExpectUsable();
}

INSTANTIATE_TEST_SUITE_P(Forms, PipelinedDownload,
                         ::testing::Values(DownloadCase{"GetFile", Form::kGetFile},
                                           DownloadCase{"Resume", Form::kResume},
                                           DownloadCase{"TextMode", Form::kText},
                                           DownloadCase{"GetFileAt", Form::kGetFileAt},
                                           DownloadCase{"GetData", Form::kGetData},
                                           DownloadCase{"GetDataAt", Form::kGetDataAt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PipelinedDownloadEnds, AbortWithRepliesStillComingLeavesTheConnectionUsable) {
  AsyncSshPeer peer;
  ASSERT_TRUE(peer.Start(Shuffling()));
  const std::string remote = RandomBytes(3000000, 5);
  WriteLocal(peer.RootPath("file.bin"), remote);
  PipelinedSession s(peer);
  ASSERT_TRUE(s.connected());
  s->put_Blocking(VARIANT_FALSE);
  bool aborted = false;
  s.inside = [&](DISPID id) {
    if (id == DISPID_EVENT_Progress && !aborted) {
      aborted = true;
      s->Abort();
    }
  };
  const std::string local = LocalDir().Path("pipelined-aborted");
  auto l = Path(local), r = Path("/file.bin");
  ASSERT_EQ(s->GetFile(**l, **r), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return s.Count(DISPID_EVENT_Done) > 0; }, kPumpLimit));
  EXPECT_EQ(s.Last(DISPID_EVENT_Done).numbers.at(0), 30037);
  s.inside = nullptr;
  // What the file holds is the start of the remote file.
  std::string partial = ReadLocal(local);
  EXPECT_LT(partial.size(), remote.size());
  EXPECT_TRUE(partial == remote.substr(0, partial.size()));
  // The late replies are dropped: they neither fire events nor answer the next requests.
  size_t progress = s.Count(DISPID_EVENT_Progress);
  s->put_Blocking(VARIANT_TRUE);
  s.ExpectUsable();
  EXPECT_EQ(s.Count(DISPID_EVENT_Progress), progress);
  // And the next download is whole.
  ASSERT_EQ(s.Code(s->GetFile(**l, **r)), 0) << s.ErrorText();
  EXPECT_TRUE(ReadLocal(local) == remote);
}

TEST(PipelinedDownloadEnds, FailureStatusInTheMiddleIsReported) {
  AsyncSshPeer peer;
  ASSERT_TRUE(peer.Start(Shuffling({{.op = "read", .code = 4, .skip = 20, .count = 1}})));
  WriteLocal(peer.RootPath("file.bin"), RandomBytes(2000000, 6));
  PipelinedSession s(peer);
  ASSERT_TRUE(s.connected());
  s->put_Blocking(VARIANT_TRUE);
  auto l = Path(LocalDir().Path("pipelined-failed")), r = Path("/file.bin");
  EXPECT_EQ(s.Code(s->GetFile(**l, **r)), 30018);
  EXPECT_EQ(s.ErrorText(), "Server returned an error: General failure");
  EXPECT_EQ(s.Count(DISPID_EVENT_Done), 1u);
  s.ExpectUsable();
}

TEST(PipelinedDownloadEnds, FileCutDuringTheDownloadFailsWithEndOfFile) {
  // The file shrinks between its STAT and the READs: a short file is no success. What came
  // before the new end stays in the local file.
  AsyncSshPeer peer;
  ASSERT_TRUE(peer.Start(Shuffling()));
  const std::string remote = RandomBytes(600000, 7);
  const std::string path = peer.RootPath("shrinks.bin");
  WriteLocal(path, remote);
  PipelinedSession s(peer);
  ASSERT_TRUE(s.connected());
  s->put_Blocking(VARIANT_FALSE);
  bool cut = false;
  s.inside = [&](DISPID id) {
    // The first progress comes after the OPEN; the file is cut before most READs are read.
    if (id == DISPID_EVENT_Progress && !cut) {
      cut = true;
      ASSERT_EQ(truncate(path.c_str(), 200000), 0);
    }
  };
  const std::string local = LocalDir().Path("pipelined-shrinks");
  auto l = Path(local), r = Path("/shrinks.bin");
  ASSERT_EQ(s->GetFile(**l, **r), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return s.Count(DISPID_EVENT_Done) > 0; }, kPumpLimit));
  s.inside = nullptr;
  EXPECT_EQ(s.Last(DISPID_EVENT_Done).numbers.at(0), 30018) << s.ErrorText();
  EXPECT_EQ(s.ErrorText(), "Server returned an error: End of file");
  std::string got = ReadLocal(local);
  EXPECT_GE(got.size(), 200000u);
  EXPECT_TRUE(got == remote.substr(0, got.size()));
  s->put_Blocking(VARIANT_TRUE);
  s.ExpectUsable();
}

// A server whose file ends at 512 KiB while its STAT says 1 MiB, under every depth of the
// pipeline and with one classic READ at a time beside them: all fail alike, keeping exactly
// the bytes before the end.
struct ShortFileCase {
  const char* name;
  LONG inFlight;
  LONG block;
  bool shuffled;
};

class ShortFile : public ::testing::TestWithParam<ShortFileCase> {};

TEST_P(ShortFile, EndOfFileBeforeTheSizeFailsAndKeepsWhatCame) {
  const ShortFileCase& c = GetParam();
  constexpr int64_t kEnd = 512 * 1024;
  AsyncSshOptions options = c.shuffled ? Shuffling() : AsyncSshOptions{};
  options.eofAt = kEnd;
  AsyncSshPeer peer;
  ASSERT_TRUE(peer.Start(options));
  const std::string remote = RandomBytes(1024 * 1024, 12);
  WriteLocal(peer.RootPath("short.bin"), remote);
  PipelinedSession s(peer, c.inFlight, c.block);
  ASSERT_TRUE(s.connected());
  s->put_Blocking(VARIANT_TRUE);
  const std::string local = LocalDir().Path(std::string("short-") + c.name);
  auto l = Path(local), r = Path("/short.bin");
  EXPECT_EQ(s.Code(s->GetFile(**l, **r)), 30018);
  EXPECT_EQ(s.ErrorText(), "Server returned an error: End of file");
  ASSERT_EQ(s.Count(DISPID_EVENT_Done), 1u);
  EXPECT_EQ(s.Last(DISPID_EVENT_Done).numbers.at(0), 30018);
  std::string got = ReadLocal(local);
  EXPECT_EQ(got.size(), static_cast<size_t>(kEnd));
  EXPECT_TRUE(got == remote.substr(0, kEnd));
  for (LONG position : s.Positions()) EXPECT_LE(position, kEnd);
  s.ExpectUsable();
}

INSTANTIATE_TEST_SUITE_P(Depths, ShortFile,
                         ::testing::Values(ShortFileCase{"OneClassicRead", 1, 32768, false},
                                           ShortFileCase{"OnePipelinedRead", 1, 65536, false},
                                           ShortFileCase{"Eight", 8, 32768, false},
                                           ShortFileCase{"EightShuffledShort", 8, 32768, true},
                                           ShortFileCase{"SixtyFour", 64, 32768, false},
                                           ShortFileCase{"SixtyFourShuffledShort", 64, 32768,
                                                         true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PipelinedUpload, SlidingWindowWritesTheExactBytes) {
  AsyncSshPeer peer;
  ASSERT_TRUE(peer.Start({}));
  const std::string bytes = RandomBytes(1500007, 9);
  const std::string local = LocalDir().Path("pipelined-up.bin");
  WriteLocal(local, bytes);
  PipelinedSession s(peer);
  ASSERT_TRUE(s.connected());
  s->put_Blocking(VARIANT_TRUE);
  auto l = Path(local), r = Path("/up.bin");
  ASSERT_EQ(s.Code(s->PutFile(**l, **r)), 0) << s.ErrorText();
  EXPECT_TRUE(ReadLocal(peer.RootPath("up.bin")) == bytes);
  std::vector<LONG> positions = s.Positions();
  ASSERT_FALSE(positions.empty());
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(positions.back(), static_cast<LONG>(bytes.size()));
}

TEST(PipelinedUpload, RefusedWriteIsReportedAndItsFollowersAbsorbed) {
  AsyncSshPeer peer;
  ASSERT_TRUE(peer.Start({.faults = {{.op = "write", .code = 4, .skip = 5, .count = 1}}}));
  const std::string local = LocalDir().Path("pipelined-refused.bin");
  WriteLocal(local, RandomBytes(1500000, 10));
  PipelinedSession s(peer);
  ASSERT_TRUE(s.connected());
  s->put_Blocking(VARIANT_TRUE);
  auto l = Path(local), r = Path("/refused.bin");
  EXPECT_EQ(s.Code(s->PutFile(**l, **r)), 30018);
  EXPECT_EQ(s.ErrorText(), "Server returned an error: General failure");
  size_t progress = s.Count(DISPID_EVENT_Progress);
  s.ExpectUsable();
  EXPECT_EQ(s.Count(DISPID_EVENT_Progress), progress);
}

// An abort while WRITEs are still in flight: their acknowledgements answer nothing that comes
// after, and the next calls on the connection work.
TEST(PipelinedUpload, AbortWithWritesInFlightLeavesTheConnectionUsable) {
  AsyncSshPeer peer;
  ASSERT_TRUE(peer.Start({}));
  const std::string bytes = RandomBytes(3000000, 12);
  const std::string local = LocalDir().Path("pipelined-up-aborted.bin");
  WriteLocal(local, bytes);
  PipelinedSession s(peer, 64);
  ASSERT_TRUE(s.connected());
  s->put_Blocking(VARIANT_TRUE);
  int progress = 0;
  s.inside = [&](DISPID id) {
    if (id == DISPID_EVENT_Progress && ++progress == 3) s->Abort();
  };
  auto l = Path(local), r = Path("/aborted.bin");
  EXPECT_EQ(s.Code(s->PutFile(**l, **r)), 30037) << s.ErrorText();
  s.inside = nullptr;
  const size_t fired = s.Count(DISPID_EVENT_Progress);
  s.ExpectUsable();
  EXPECT_EQ(s.Count(DISPID_EVENT_Progress), fired);
  ASSERT_EQ(s.Code(s->PutFile(**l, **r)), 0) << s.ErrorText();
  EXPECT_TRUE(ReadLocal(peer.RootPath("aborted.bin")) == bytes);
}

// The server's limits size the READs; without the extension they stay at 32 KiB whatever the
// host asks for.
struct LimitsCase {
  const char* name;
  std::vector<int64_t> limits;
  LONG block;
  int64_t expectedLength;
};
using ::bvk::test::PrintTo;

class ServerLimits : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(ServerLimits, SizeTheReads) {
  const LimitsCase& c = GetParam();
  AsyncSshPeer peer;
  AsyncSshOptions options;
  options.limits = c.limits;
  options.shuffleReads = 4;
  ASSERT_TRUE(peer.Start(options));
  const std::string remote = RandomBytes(1000000, 11);
  WriteLocal(peer.RootPath("file.bin"), remote);
  PipelinedSession s(peer, 8, c.block);
  ASSERT_TRUE(s.connected());
  s->put_Blocking(VARIANT_TRUE);
  const std::string local = LocalDir().Path(std::string("limits-") + c.name);
  auto l = Path(local), r = Path("/file.bin");
  ASSERT_EQ(s.Code(s->GetFile(**l, **r)), 0) << s.ErrorText();
  EXPECT_TRUE(ReadLocal(local) == remote);
  std::vector<std::string> lengths = peer.Events("read-length");
  ASSERT_FALSE(lengths.empty());
  EXPECT_EQ(std::stoll(lengths.front()), c.expectedLength);
  // Uploads are sized the same way; the limits were asked for once.
  auto up = Path("/up.bin");
  ASSERT_EQ(s.Code(s->PutFile(**l, **up)), 0) << s.ErrorText();
  EXPECT_TRUE(ReadLocal(peer.RootPath("up.bin")) == remote);
  std::vector<std::string> requests = peer.Events("sftp");
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "limits\t"), c.limits.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerLimits,
    ::testing::Values(LimitsCase{"ServerAllowsMore", {262144, 65536, 65536, 64}, 261120, 65536},
                      LimitsCase{"HostAsksLess", {262144, 65536, 65536, 64}, 40000, 40000},
                      LimitsCase{"NoExtension", {}, 261120, 32768},
                      // A limit of a few bytes is taken for a fault.
                      LimitsCase{"TinyLimitIgnored", {262144, 16, 16, 64}, 261120, 32768}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test

namespace bvk::test {
namespace {

// DATA that a READ cannot have asked for ends the download as a protocol fault, also when it
// comes in the middle with other READs outstanding.
struct BadDataCase {
  const char* name;
  std::string bodyHex;  // after the request id
};

class PipelinedBadData : public ::testing::TestWithParam<BadDataCase> {};

TEST_P(PipelinedBadData, EndsTheDownloadWithInvalidData) {
  const BadDataCase& c = GetParam();
  ParamikoPeer peer;
  ASSERT_TRUE(peer.Start({.replies = {{.op = "read",
                                       .action = "reply",
                                       .type = 103,
                                       .bodyHex = c.bodyHex,
                                       .skip = 2,
                                       .count = 1}}}));
  WriteLocal(peer.RootPath("file.bin"), RandomBytes(1000000, 13));
  PipelinedSession s(peer);
  ASSERT_TRUE(s.connected());
  s->put_Blocking(VARIANT_TRUE);
  auto l = Path(LocalDir().Path(std::string("bad-data-") + c.name)), r = Path("/file.bin");
  EXPECT_EQ(s.Code(s->GetFile(**l, **r)), 30011) << s.ErrorText();
  EXPECT_EQ(s.Count(DISPID_EVENT_Done), 1u);
  s.ExpectUsable();
}

std::string LongDataHex() {
  std::string hex = "00009c40";  // 40,000 bytes for a READ of 32,768
  hex.append(80000, 'a');
  return hex;
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelinedBadData,
                         ::testing::Values(BadDataCase{"LongerThanAsked", LongDataHex()},
                                           BadDataCase{"EmptyBeforeTheEnd", "00000000"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
