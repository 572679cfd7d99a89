// Faults injected into transfers against the private sshd: its session process killed or
// frozen in the middle of a transfer, the link reset, closed or frozen by a relay once a
// megabyte has passed, and a local disk that fills up. Each case checks the code the method
// ends with, how soon after the fault it ends, and that nothing written is claimed complete:
// the partial file is kept, shorter than the whole, and no Done(0) comes.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "tests/integration/client.h"
#include "tests/sftp/sftp_session.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_relay.h"

namespace bvk::test {
namespace {

using std::chrono::steady_clock;

constexpr size_t kFileSize = 8 << 20;
constexpr LONG kFaultAt = 1 << 20;  // bytes transferred before the fault
constexpr SHORT kTimeout = 3;
constexpr milliseconds kPromptly(1500);                     // a fault the socket reports
constexpr milliseconds kByTimeout(kTimeout * 1000 + 2500);  // one only silence shows

enum class Fault { KillServer, StopServer, ResetLink, CloseLink, FreezeLink };

struct FaultCase {
  const char* name;
  Fault fault;
  bool upload;
  int code;             // what Done carries
  milliseconds within;  // from the fault to Done
};

using ::bvk::test::PrintTo;

uint64_t SizeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// The bytes a whole log-in moves each way, through an uncut relay.
std::pair<uint64_t, uint64_t> LoginBytes(SshdPeer& sshd) {
  CutRelay relay;
  if (!relay.Start(sshd.port(), {})) return {0, 0};
  Client client;
  client.Apply({.login = sshd.login(), .password = sshd.password()});
  EXPECT_EQ(client.ConnectBlocking(relay.port()), S_OK);
  std::pair<uint64_t, uint64_t> bytes{relay.serverBytes(), relay.clientBytes()};
  client.com->Disconnect();
  return bytes;
}

std::optional<CutKind> RelayCut(Fault fault) {
  switch (fault) {
    case Fault::ResetLink:
      return CutKind::Reset;
    case Fault::CloseLink:
      return CutKind::Fin;
    case Fault::FreezeLink:
      return CutKind::Stall;
    default:
      return std::nullopt;
  }
}

class FaultInjection : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultInjection, MidTransfer) {
  const FaultCase& c = GetParam();
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  const std::string name = std::string("fault-") + c.name + ".bin";
  const std::string remote = sshd->RootPath(name);
  const std::string local = LocalDir().Path(name);
  const std::string bytes = RandomBytes(kFileSize, 21);
  unlink(remote.c_str());
  unlink(local.c_str());
  if (c.upload) {
    WriteLocal(local, bytes);
  } else {
    sshd->WriteRootFile(name, bytes);
  }

  // The link faults cut a megabyte into the transfer, counted in the direction it flows.
  CutRelay relay;
  std::optional<CutKind> cut = RelayCut(c.fault);
  int port = sshd->port();
  if (cut) {
    auto [server, client] = LoginBytes(*sshd);
    ASSERT_GT(server, 0u);
    ASSERT_TRUE(relay.Start(
        sshd->port(),
        {.kind = *cut, .fromServer = !c.upload, .after = (c.upload ? client : server) + kFaultAt}));
    port = relay.port();
  }

  Client client;
  client.Apply({.login = sshd->login(), .password = sshd->password()});
  ASSERT_EQ(client.ConnectBlocking(port), S_OK) << sshd->log();
  client.com->put_Blocking(VARIANT_FALSE);
  client.com->put_Timeout(kTimeout);

  std::optional<steady_clock::time_point> faultAt;
  bool stopped = false;
  client.inside = [&](DISPID id) {
    if (cut || faultAt || id != DISPID_EVENT_Progress) return;
    if (client.Last(DISPID_EVENT_Progress).numbers.at(0) < kFaultAt) return;
    faultAt = steady_clock::now();
    if (c.fault == Fault::KillServer) {
      EXPECT_GT(sshd->SignalSessions(SIGKILL), 0);
    }
    if (c.fault == Fault::StopServer) stopped = sshd->SignalSessions(SIGSTOP) > 0;
  };
  auto l = Path(local), r = Path(remote);
  HRESULT started = c.upload ? client.com->PutFile(**l, **r) : client.com->GetFile(**l, **r);
  ASSERT_EQ(started, S_OK);
  const bool ended = PumpUntil(
      [&] {
        if (cut && !faultAt && relay.cut()) faultAt = steady_clock::now();
        return client.Count(DISPID_EVENT_Done) > 0;
      },
      kPumpLimit);
  if (stopped) sshd->SignalSessions(SIGCONT);
  ASSERT_TRUE(ended) << "no Done";
  ASSERT_TRUE(faultAt.has_value()) << "the transfer ended before the fault";
  const auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - *faultAt);

  EXPECT_EQ(client.Count(DISPID_EVENT_Done), 1u);
  EXPECT_EQ(client.Last(DISPID_EVENT_Done).numbers.at(0), c.code);
  EXPECT_LT(took, c.within);
  EXPECT_TRUE(PumpUntil([&] { return client.com.State() == Disconnected; }, kPumpLimit));
  // What was written so far is kept, and it is visibly not the whole file.
  const uint64_t written = c.upload ? SizeOf(remote) : SizeOf(local);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, kFileSize);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInjection,
    ::testing::Values(
        FaultCase{"KilledDuringDownload", Fault::KillServer, false, 30027, kPromptly},
        FaultCase{"KilledDuringUpload", Fault::KillServer, true, 30027, kPromptly},
        FaultCase{"StoppedDuringDownload", Fault::StopServer, false, 30027, kByTimeout},
        FaultCase{"StoppedDuringUpload", Fault::StopServer, true, 30027, kByTimeout},
        FaultCase{"ResetDuringDownload", Fault::ResetLink, false, 30027, kPromptly},
        FaultCase{"ResetDuringUpload", Fault::ResetLink, true, 30027, kPromptly},
        FaultCase{"ClosedDuringDownload", Fault::CloseLink, false, 30027, kPromptly},
        FaultCase{"FrozenDuringDownload", Fault::FreezeLink, false, 30027, kByTimeout}),
    [](const auto& info) { return std::string(info.param.name); });

// The file shrinks on the server while a pipelined download runs: the READs past its new end
// are answered with end of file, and the download fails as a short one, keeping the start of
// the file and never claiming it whole.
TEST(FaultInjectionShrink, FileCutOnTheServerFailsThePipelinedDownload) {
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  const std::string bytes = RandomBytes(kFileSize, 23);
  const std::string remote = sshd->WriteRootFile("fault-shrinks.bin", bytes);
  const std::string local = LocalDir().Path("fault-shrinks.bin");
  unlink(local.c_str());
  Client client;
  client.Apply({.login = sshd->login(), .password = sshd->password()});
  ASSERT_EQ(client.com.Inside().put_RequestsInFlight(64), S_OK);
  ASSERT_EQ(client.ConnectBlocking(sshd->port()), S_OK) << sshd->log();
  client.com->put_Blocking(VARIANT_FALSE);
  bool cut = false;
  client.inside = [&](DISPID id) {
    if (cut || id != DISPID_EVENT_Progress) return;
    if (client.Last(DISPID_EVENT_Progress).numbers.at(0) < kFaultAt) return;
    cut = true;
    EXPECT_EQ(truncate(remote.c_str(), 3 * kFaultAt), 0);
  };
  auto l = Path(local), r = Path(remote);
  ASSERT_EQ(client.com->GetFile(**l, **r), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return client.Count(DISPID_EVENT_Done) > 0; }, kPumpLimit));
  client.inside = nullptr;
  ASSERT_TRUE(cut) << "the download ended before the file was cut";
  EXPECT_EQ(client.Count(DISPID_EVENT_Done), 1u);
  EXPECT_EQ(client.Last(DISPID_EVENT_Done).numbers.at(0), 30018);
  const std::string got = ReadLocal(local);
  EXPECT_GE(got.size(), static_cast<size_t>(kFaultAt));
  EXPECT_LT(got.size(), kFileSize);
  EXPECT_TRUE(got == bytes.substr(0, got.size()));
  EXPECT_EQ(client.com.State(), Connected);
}

// A small file system of its own that a download fills: the write that fails ends the method
// with 30024 at once, the partial file stays, and a string download leaves no temporary file.
class SmallDisk {
 public:
  SmallDisk() : dir_("bvk-small-disk") {
    if (mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") == 0) {
      mounted_ = true;
    } else {
      reason_ = strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  const std::string& path() const { return dir_.path(); }

 private:
  PeerTempDir dir_;
  bool mounted_ = false;
  std::string reason_;
};

TEST(FaultInjectionDisk, FullLocalDiskEndsTheDownload) {
  SmallDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.reason() << ")";
  SshdPeer* sshd = Sshd(PeerKeyType::Rsa);
  ASSERT_NE(sshd, nullptr);
  sshd->WriteRootFile("fault-disk.bin", RandomBytes(1 << 20, 22));
  std::string text(1 << 20, 'a');
  sshd->WriteRootFile("fault-disk.txt", text);
  SftpSession s(*sshd);
  ASSERT_TRUE(s.connected());
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    s.SetBlocking(blocking);
    const std::string local = disk.Path(blocking ? "b.bin" : "n.bin");
    auto l = Path(local), r = Path(sshd->RootPath("fault-disk.bin"));
    const auto start = steady_clock::now();
    EXPECT_EQ(s.Run([&] { return s->GetFile(**l, **r); }), 30024);
    EXPECT_LT(steady_clock::now() - start, kPromptly);
    EXPECT_GT(SizeOf(local), 0u);
    EXPECT_LT(SizeOf(local), 1u << 20);
    unlink(local.c_str());
    EXPECT_EQ(s.com.State(), Connected);
  }
  // A string download whose temporary file cannot grow fails the same way and leaves nothing.
  const char* old = getenv("TMPDIR");
  const std::string previous = old != nullptr ? old : "";
  setenv("TMPDIR", disk.path().c_str(), 1);
  s.SetBlocking(true);
  auto t = Path(sshd->RootPath("fault-disk.txt"));
  EXPECT_EQ(s.Run([&] { return s->GetData(**t); }), 30024);
  EXPECT_EQ(s.ListItem(), "");
  if (old != nullptr) {
    setenv("TMPDIR", previous.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_EQ(s.com.Inside().Sftp().TemporaryPath(), "");
}

}  // namespace
}  // namespace bvk::test
