// Server behaviour no ordinary server shows, from the scripted servers: replies with another
// id or of the wrong type for each operation, statuses a listing or a deletion does not
// expect, a handle longer than the protocol allows, a write refused in the middle of an upload,
// and connections that end in the middle of a transfer.
#include <dirent.h>

#include <ostream>

#include "tests/sftp/sftp_session.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_scripted.h"

namespace bvk::test {
namespace {

// A component connected to a scripted server as its one user.
class ScriptedSession : public Client {
 public:
  // Connects in blocking mode and then clears the recorded events, so tests count from zero after
  // the connection. A constructor cannot use the ASSERT macros, so a failure is kept in
  // connected_, and each test has to assert connected() before it goes on.
  explicit ScriptedSession(ScriptedPeer& peer) {
    Apply({.login = peer.login(), .password = peer.password()});
    connected_ = ConnectBlocking(peer.port()) == S_OK;
    EXPECT_TRUE(connected_) << peer.log();
    sink.events.clear();
  }
  bool connected() const { return connected_; }
  IbvkSFTPCom* operator->() const { return com.get(); }
  std::string ErrorText() { return com.Inside().ErrorTextValue(); }
  int Code(HRESULT hr) { return SftpSession::CodeOf(hr); }

 private:
  bool connected_ = false;
};

// One row of the table: the rule changes a reply of the server, the call provokes it, and code and
// text are what Done must then carry.
struct WrongReply {
  const char* name;
  SftpReplyRule rule;
  std::function<HRESULT(IbvkSFTPCom*)> call;
  int code;
  const char* text;
};

const char kAttrsBody[] = "00000000";                                // attributes: flags 0
const char kNameBody[] = "00000000";                                 // NAME with no entries
// The length field 0000012c is 300, and 600 hex digits make the 300 bytes that follow, so the
// string itself is well formed. It fails only because SFTP limits a handle to 256 bytes.
const std::string kLongHandle = "0000012c" + std::string(600, 'a');  // 300 bytes

std::vector<WrongReply> WrongReplyCases() {
  // Returns a pointer that stays valid after the lambda ends, because the static vector owns each
  // Text until the process exits. When the vector grows it moves the unique_ptrs and not the
  // Texts, so earlier pointers hold. The calls capture this lambda by value, and all copies share
  // the one vector.
  auto path = [](const char* p) {
    static std::vector<std::unique_ptr<Text>> keep;
    keep.push_back(Path(p));
    return &**keep.back();
  };
  // The reply types are SFTP's: 102 is HANDLE, 104 NAME and 105 ATTRS. A reply of the wrong type
  // gives 30017 with a text of its own for read, stat, realpath, readdir and lstat, 30031 for
  // setstat, and the general 30011 for open and opendir.
  return {
      {"ReplyIdMismatch",
       {.op = "realpath", .action = "wrong_id", .idDelta = -1},
       [=](IbvkSFTPCom* c) { return c->RealPath(*path(".")); },
       30025,
       "Server replied with invalid response ID"},
      {"ReadAnsweredByAttrs",
       {.op = "read", .action = "reply", .type = 105, .bodyHex = kAttrsBody},
       [=](IbvkSFTPCom* c) {
         // The requests before the READ are answered normally, so this download fails at a later
         // stage than the rows that spoil its STAT or its OPEN.
         return c->GetFile(*path(LocalDir().Path("scripted-read").c_str()), *path("/file.bin"));
       },
       30017,
       "Server returned invalid response to FXP_READ"},
      {"TargetStatAnsweredByName",
       {.op = "stat", .action = "reply", .type = 104, .bodyHex = kNameBody},
       [=](IbvkSFTPCom* c) {
         return c->GetFile(*path(LocalDir().Path("scripted-stat").c_str()), *path("/file.bin"));
       },
       30017,
       "Server returned invalid response to FXP_ATTRS"},
      {"RealPathAnsweredByAttrs",
       {.op = "realpath", .action = "reply", .type = 105, .bodyHex = kAttrsBody},
       [=](IbvkSFTPCom* c) { return c->RealPath(*path(".")); },
       30017,
       "Server returned invalid response to FXP_REALPATH"},
      {"ReadDirAnsweredByAttrs",
       {.op = "readdir", .action = "reply", .type = 105, .bodyHex = kAttrsBody},
       [=](IbvkSFTPCom* c) { return c->ListNames(*path("/")); },
       30017,
       "Server returned invalid response to FXP_READDIR"},
      {"LstatAnsweredByName",
       {.op = "lstat", .action = "reply", .type = 104, .bodyHex = kNameBody},
       [=](IbvkSFTPCom* c) { return c->GetAttributes(*path("/file.bin"), VARIANT_FALSE); },
       30017,
       "Server returned invalid response to FXP_LSTAT"},
      {"SetStatAnsweredByAttrs",
       {.op = "setstat", .action = "reply", .type = 105, .bodyHex = kAttrsBody},
       [=](IbvkSFTPCom* c) {
         return c->SetAttributes(*path("/file.bin"), Missing(), Missing(), Missing(), Long(0644),
                                 Missing(), Missing());
       },
       30031,
       "Failed to set attributes. Invalid response from the server."},
      {"ReadDirAnsweredByOk",
       {.op = "readdir", .action = "status", .code = 0},
       [=](IbvkSFTPCom* c) { return c->ListNames(*path("/")); },
       30018,
       "Server returned an error: OK"},
      {"UnknownStatusCode",
       {.op = "remove", .action = "status", .code = 9},
       [=](IbvkSFTPCom* c) { return c->DeleteFile(*path("/file.bin")); },
       30018,
       "Server returned an error: <unknown>"},
      {"OpenAnsweredByAttrs",
       {.op = "open", .action = "reply", .type = 105, .bodyHex = kAttrsBody},
       [=](IbvkSFTPCom* c) {
         return c->GetFile(*path(LocalDir().Path("scripted-open").c_str()), *path("/file.bin"));
       },
       30011,
       "Invalid data received from remote server. Protocol error."},
      {"OpenDirAnsweredByName",
       {.op = "opendir", .action = "reply", .type = 104, .bodyHex = kNameBody},
       [=](IbvkSFTPCom* c) { return c->ListDir(*path("/")); },
       30011,
       "Invalid data received from remote server. Protocol error."},
      {"HandleLongerThanTheProtocolAllows",
       {.op = "open", .action = "reply", .type = 102, .bodyHex = kLongHandle},
       [=](IbvkSFTPCom* c) {
         return c->GetFile(*path(LocalDir().Path("scripted-handle").c_str()), *path("/file.bin"));
       },
       30011,
       "Invalid data received from remote server. Protocol error."},
  };
}

// How many of this process's open files lie below `folder`.
size_t OpenFilesBelow(const std::string& folder) {
  // Each entry of /proc/self/fd is a link to what the descriptor has open, so the links that point
  // below the folder are counted. The entries . and .. are no links; readlink fails on them and
  // they are skipped.
  size_t count = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (dirent* entry = fds != nullptr ? readdir(fds) : nullptr) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // readlink writes no terminating zero, so the view takes its length from n. The added slash
    // keeps a sibling out: for /tmp/a, the file /tmp/ab/x does not count.
    if (n > 0 && std::string_view(target, static_cast<size_t>(n)).starts_with(folder + "/")) {
      ++count;
    }
  }
  if (fds != nullptr) closedir(fds);
  return count;
}

// The parameter is true for blocking calls and false for non-blocking ones.
class WrongReplies : public ::testing::TestWithParam<bool> {};

TEST_P(WrongReplies, EachOperationReportsItsOwnError) {
  for (const WrongReply& c : WrongReplyCases()) {
    SCOPED_TRACE(c.name);
    // Each row gets its own server and session, so neither a rule nor a broken connection carries
    // over to the next row.
    ParamikoPeer peer;
    SftpReplyRule rule = c.rule;
    // The rule applies to one reply only. Without this limit the RealPath at the end would get the
    // wrong reply again in the rows whose rule is for realpath.
    rule.count = 1;
    ASSERT_TRUE(peer.Start({.replies = {rule}}));
    WriteLocal(peer.RootPath("file.bin"), "contents");
    ScriptedSession s(peer);
    ASSERT_TRUE(s.connected());
    s->put_Blocking(GetParam() ? VARIANT_TRUE : VARIANT_FALSE);
    HRESULT hr = c.call(s.com.get());
    if (GetParam()) {
      // A blocking call returns the error itself, while a non-blocking one returns S_OK and
      // reports the error through Done alone. Both modes must fire the same Done, which is checked
      // below for both.
      EXPECT_EQ(s.Code(hr), c.code);
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(PumpUntil([&] { return s.Count(DISPID_EVENT_Done) > 0; }, kPumpLimit));
    }
    ASSERT_EQ(s.Count(DISPID_EVENT_Done), 1u);
    EXPECT_EQ(s.Last(DISPID_EVENT_Done).numbers.at(0), c.code);
    EXPECT_EQ(s.Last(DISPID_EVENT_Done).texts.at(0), c.text);
    EXPECT_EQ(s.com.State(), Connected);
    // A download that ended here holds its local file no longer.
    EXPECT_EQ(OpenFilesBelow(LocalDir().path()), 0u);
    // The connection goes on: the next request is answered normally.
    s->put_Blocking(VARIANT_TRUE);
    auto dot = Path(".");
    EXPECT_EQ(s->RealPath(**dot), S_OK) << s.ErrorText();
    // One Done belongs to the failed operation and one to the RealPath after it, so the failure
    // was not reported twice.
    EXPECT_EQ(s.Count(DISPID_EVENT_Done), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, WrongReplies, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Blocking" : "NonBlocking"; });

// Version 3 of SFTP defines the status codes 0 to 8, so 9 has no name and the text becomes
// <unknown>, while the number is still passed on as the server sent it.
TEST(ScriptedStatus, UnknownStatusSetsTheServerErrorProperties) {
  ParamikoPeer peer;
  ASSERT_TRUE(peer.Start({.replies = {{.op = "mkdir", .action = "status", .code = 9}}}));
  ScriptedSession s(peer);
  ASSERT_TRUE(s.connected());
  auto path = Path("/newdir");
  EXPECT_EQ(s.Code(s->MakeDir(**path)), 30018);
  SHORT code = 0;
  s->get_ServerErrorCode(&code);
  EXPECT_EQ(code, 9);
  EXPECT_EQ(s.com.Get(&IbvkSFTPCom::get_ServerErrorText), "<unknown>");
}

TEST(ScriptedStatus, PacketsBehindAMismatchedIdAreReadAtOnce) {
  // One channel message: a NAME whose id no request carries, then a failure STATUS. The STATUS
  // is the late answer of nothing; left unread it would answer the next request.
  const std::string name =
      "00000009"
      "68"
      "ffffffff"
      "00000000";
  // The length 0x11 is 17: one byte for the type 0x65 (101, STATUS), four for the id, four for the
  // code 4 (failure), and four each for an empty message and an empty language tag. The NAME above
  // counts 9 in the same way: type, id and a zero entry count.
  const std::string status =
      "00000011"
      "65"
      "ffffffff"
      "00000004"
      "00000000"
      "00000000";
  ParamikoPeer peer;
  // Both packets go out as the answer to the first realpath; with a count of 1 the second realpath
  // is answered normally.
  ASSERT_TRUE(peer.Start(
      {.replies = {{.op = "realpath", .action = "raw", .rawHex = name + status, .count = 1}}}));
  ScriptedSession s(peer);
  ASSERT_TRUE(s.connected());
  s->put_Blocking(VARIANT_TRUE);
  auto dot = Path(".");
  EXPECT_EQ(s.Code(s->RealPath(**dot)), 30025);
  // This succeeds only if the STATUS was consumed together with the mismatched NAME. Left in the
  // buffer, it would be taken for the reply to this request.
  EXPECT_EQ(s.Code(s->RealPath(**dot)), 0) << s.ErrorText();
}

TEST(ScriptedUpload, AcknowledgementsOfAFailedUploadAreAbsorbed) {
  // The third WRITE is refused while later ones are still in flight.
  AsyncSshPeer peer;
  // Skipping two and refusing one hits the third WRITE, at offset 65536 with blocks of 32768
  // bytes. The 400000 bytes need 13 WRITEs, so there are more to send after the refused one.
  ASSERT_TRUE(peer.Start({.faults = {{.op = "write", .code = 4, .skip = 2, .count = 1}}}));
  ScriptedSession s(peer);
  ASSERT_TRUE(s.connected());
  s->put_Blocking(VARIANT_TRUE);
  std::string local = LocalDir().Path("refused-upload.bin");
  WriteLocal(local, RandomBytes(400000, 8));
  auto l = Path(local), r = Path("/upload.bin");
  EXPECT_EQ(s.Code(s->PutFile(**l, **r)), 30018);
  EXPECT_EQ(s.ErrorText(), "Server returned an error: General failure");
  // Taken right after the failure, so that the same count at the end shows that late
  // acknowledgements were not reported as progress.
  size_t progress = s.Count(DISPID_EVENT_Progress);
  EXPECT_EQ(s.Count(DISPID_EVENT_Done), 1u);
  // Later requests see their own answers; the late acknowledgements fire nothing.
  auto dot = Path(".");
  EXPECT_EQ(s->RealPath(**dot), S_OK) << s.ErrorText();
  EXPECT_EQ(s->RealPath(**dot), S_OK) << s.ErrorText();
  // One for the failed upload and one for each RealPath.
  EXPECT_EQ(s.Count(DISPID_EVENT_Done), 3u);
  EXPECT_EQ(s.Count(DISPID_EVENT_Progress), progress);
  EXPECT_EQ(s.com.State(), Connected);
}

TEST(ScriptedDrop, MethodsWithoutDoneStillFailWhenTheConnectionEnds) {
  // GetAttributes and the raw methods fire no Done for a disconnection; their blocking calls
  // fail instead of reporting success.
  for (const char* op : {"lstat", "read"}) {
    SCOPED_TRACE(op);
    ParamikoPeer peer;
    ASSERT_TRUE(peer.Start({.replies = {{.op = op, .action = "drop"}}}));
    WriteLocal(peer.RootPath("file.bin"), "contents");
    ScriptedSession s(peer);
    ASSERT_TRUE(s.connected());
    s->put_Blocking(VARIANT_TRUE);
    auto path = Path("/file.bin");
    if (std::string(op) == "lstat") {
      EXPECT_EQ(s.Code(s->GetAttributes(**path, VARIANT_FALSE)), 30027);
    } else {
      Text name(u"/file.bin");
      // The open has to succeed first, since the scripted drop is tied to the read and not to the
      // open.
      ASSERT_EQ(s->RemoteOpen(name.Bstr(), PermRead), S_OK);
      VARIANT result;
      VariantInit(&result);
      EXPECT_EQ(s.Code(s->RemoteRead(0, 0, 4, Missing(), &result)), 30027);
      // The result was initialised as empty and must still be so, which shows that the failed read
      // handed out no data.
      EXPECT_EQ(result.vt, VT_EMPTY);
    }
    EXPECT_EQ(s.com.State(), Disconnected);
    EXPECT_EQ(s.Count(DISPID_EVENT_Disconnected), 1u);
  }
}

// The same refusal is played by two servers that differ only in the version they announce. With
// the empty version the upload ends with 30018; with SRT_1.0 it goes on and writes the file.
TEST(ScriptedStatus, ParentFolderRefusalDependsOnTheServerSoftware) {
  // The parent folder's STAT (the second STAT of the upload) is refused; servers known to
  // refuse it needlessly get the OPEN anyway.
  struct Case {
    const char* serverVersion;
    int code;
  };
  for (const Case& c : {Case{"", 30018}, Case{"SRT_1.0", 0}}) {
    SCOPED_TRACE(c.serverVersion);
    AsyncSshPeer peer;
    // Skipping one match lets the STAT of the target /pdir/up.bin pass, so the refusal falls on
    // the STAT of its parent /pdir/. Code 3 is permission denied, which the error text below
    // repeats.
    ASSERT_TRUE(peer.Start({.serverVersion = c.serverVersion,
                            .faults = {{.op = "stat", .path = "pdir/", .code = 3, .skip = 1}}}));
    // The folder really exists, so in the lenient case the OPEN that follows the refused STAT can
    // succeed.
    ASSERT_EQ(mkdir(peer.RootPath("pdir").c_str(), 0777), 0);
    ScriptedSession s(peer);
    ASSERT_TRUE(s.connected());
    s->put_Blocking(VARIANT_TRUE);
    std::string local = LocalDir().Path("lenient.bin");
    WriteLocal(local, "lenient");
    auto l = Path(local), r = Path("/pdir/up.bin");
    EXPECT_EQ(s.Code(s->PutFile(**l, **r)), c.code) << s.ErrorText();
    if (c.code == 0) {
      EXPECT_EQ(ReadLocal(peer.RootPath("pdir/up.bin")), "lenient");
    } else {
      EXPECT_EQ(s.ErrorText(), "Server returned an error: Permission denied");
    }
  }
}

// The name serves both as the suffix of the test's name and as part of the local file's name, so
// it has to be unique and made of letters, digits or underscores.
struct Drop {
  const char* name;
  bool blocking;
  bool upload;
};
using ::bvk::test::PrintTo;

class ScriptedDrop : public ::testing::TestWithParam<Drop> {};

TEST_P(ScriptedDrop, ConnectionEndingMidTransfer) {
  const Drop& d = GetParam();
  AsyncSshPeer peer;
  // The connection ends after 100,000 bytes, a tenth of the file, so the transfer cannot have
  // completed.
  ASSERT_TRUE(peer.Start({.dropAfterBytes = 100000}));
  std::string bytes = RandomBytes(1000000, 12);
  WriteLocal(peer.RootPath("big.bin"), bytes);
  ScriptedSession s(peer);
  ASSERT_TRUE(s.connected());
  s->put_Blocking(d.blocking ? VARIANT_TRUE : VARIANT_FALSE);
  std::string local = LocalDir().Path(std::string("drop-") + d.name);
  // Only an upload needs a local source; for a download the component creates the file.
  if (d.upload) WriteLocal(local, bytes);
  auto l = Path(local), r = Path(d.upload ? "/up.bin" : "/big.bin");
  HRESULT hr = d.upload ? s->PutFile(**l, **r) : s->GetFile(**l, **r);
  if (d.blocking) {
    EXPECT_EQ(s.Code(hr), 30027);
  } else {
    EXPECT_EQ(hr, S_OK);
    // Waits for Disconnected and not for Done, because Done comes first: stopping at Done could
    // end the pumping before the second event is recorded.
    EXPECT_TRUE(PumpUntil([&] { return s.Count(DISPID_EVENT_Disconnected) > 0; }, kPumpLimit));
  }
  ASSERT_EQ(s.Count(DISPID_EVENT_Done), 1u);
  EXPECT_EQ(s.Last(DISPID_EVENT_Done).numbers.at(0), 30027);
  EXPECT_EQ(s.Last(DISPID_EVENT_Done).texts.at(0), "Component was busy and got disconnected.");
  std::vector<DISPID> ids = s.Ids();
  auto done = std::find(ids.begin(), ids.end(), DISPID_EVENT_Done);
  auto gone = std::find(ids.begin(), ids.end(), DISPID_EVENT_Disconnected);
  // The host must learn the result of its transfer before it hears that the connection is gone.
  EXPECT_LT(done, gone);
  EXPECT_EQ(s.com.State(), Disconnected);
  if (!d.upload) {
    std::string partial = ReadLocal(local);
    // Everything the host was told had arrived is in the file.
    ASSERT_GT(s.Count(DISPID_EVENT_Progress), 0u);
    // The first number of Progress is the count of bytes received so far. If the last one said
    // 65464, the file must hold exactly 65464 bytes, and they must be the first 65464 of the
    // source.
    EXPECT_EQ(partial.size(), size_t(s.Last(DISPID_EVENT_Progress).numbers.at(0)));
    EXPECT_LT(partial.size(), bytes.size());
    EXPECT_EQ(partial, bytes.substr(0, partial.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ScriptedDrop,
                         ::testing::Values(Drop{"BlockingDownload", true, false},
                                           Drop{"NonBlockingDownload", false, false},
                                           Drop{"BlockingUpload", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
