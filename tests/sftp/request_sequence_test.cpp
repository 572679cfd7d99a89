// What the server sees, request by request, and what the host sees, event by event, for the
// transfer cases whose exact sequence matters: block offsets and lengths of a 100,000-byte
// upload and a 70,000-byte download (one request id for all WRITEs, one for all READs), the
// STATs of a directory target and of a missing parent, the open flags and first offsets of
// resume and append, and a SetAttributes with nothing to set that sends nothing.
//
// The server here is the external sftp-server run as the forced command with its request log
// on (stderr appended to a file of this test), so each request appears as one log line.
#include <sys/stat.h>

#include <cstring>
#include <set>

#include "tests/sftp/sftp_session.h"

namespace bvk::test {
namespace {

PeerTempDir& LogDir() {
  static PeerTempDir dir("bvk-sftp-requests");
  chmod(dir.path().c_str(), 0777);  // the server writes here as the test account
  return dir;
}

SshdPeer& LoggingSshd() {
  static std::unique_ptr<SshdPeer> sshd;
  if (!sshd) {
    sshd = std::make_unique<SshdPeer>();
    std::string command = "ForceCommand /usr/lib/openssh/sftp-server -e -l DEBUG1 2>>" +
                          LogDir().Path("requests.log");
    if (!sshd->Start({.hostKeys = {PeerKeyType::Rsa}, .extraConfig = {command}})) {
      ADD_FAILURE() << "sshd did not start";
    }
  }
  return *sshd;
}

SftpSession& LoggingSession() {
  static std::unique_ptr<SftpSession> session;
  if (!session || session->com.State() != Connected) {
    session = std::make_unique<SftpSession>(LoggingSshd());
  }
  return *session;
}

// The text between the first two double quotes of `line` from `from` on ("" when none).
std::string Quoted(const std::string& line, size_t from = 0) {
  size_t open = line.find('"', from);
  size_t close = open == std::string::npos ? open : line.find('"', open + 1);
  return close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
}

// The word after `key` in `line` ("" when `key` is missing).
std::string WordAfter(const std::string& line, const std::string& key) {
  size_t at = line.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return line.substr(at, line.find(' ', at) - at);
}

// One line per request the server logged since `mark`, paths below the root made relative:
// "stat P", "open P FLAGS", "write OFFSET LENGTH", "read OFFSET LENGTH", "close P", and for
// each refusal "status TEXT". `ids` collects the request ids of the WRITEs and READs.
std::vector<std::string> RequestsSince(size_t mark, const std::string& root,
                                       std::vector<std::set<std::string>>* ids = nullptr) {
  std::string log = ReadLocal(LogDir().Path("requests.log"));
  std::istringstream lines(mark <= log.size() ? log.substr(mark) : "");
  auto relative = [&](std::string path) {
    return path.rfind(root, 0) == 0 ? path.substr(root.size()) : path;
  };
  auto starts = [](const std::string& line, const char* prefix) {
    return line.rfind(prefix, 0) == 0;
  };
  std::vector<std::string> out;
  std::set<std::string> batch;
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // the server ends lines CR LF
    std::string request = WordAfter(line, "request ");
    if (!request.empty()) request.pop_back();  // the colon after the number
    if (starts(line, "stat name ")) {
      out.push_back("stat " + relative(Quoted(line)));
    } else if (starts(line, "open ")) {
      out.push_back("open " + relative(Quoted(line)) + " " + WordAfter(line, "\" flags "));
    } else if (line.find(": write \"") != std::string::npos ||
               line.find(": read \"") != std::string::npos) {
      std::string kind = line.find(": write \"") != std::string::npos ? "write" : "read";
      out.push_back(kind + " " + WordAfter(line, ") off ") + " " + WordAfter(line, " len "));
      batch.insert(request);
    } else if (starts(line, "close ")) {
      out.push_back("close " + relative(Quoted(line)));
      if (ids && !batch.empty()) ids->push_back(batch);
      batch.clear();
    } else if (starts(line, "sent status ") && line != "sent status Success") {
      out.push_back("status " + line.substr(strlen("sent status ")));
    }
  }
  return out;
}

using Requests = std::vector<std::string>;
using Events = std::vector<std::vector<LONG>>;  // the id, then the numbers

class RequestSequence : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    session_ = &LoggingSession();
    ASSERT_TRUE(session_->connected());
    s().SetBlocking(GetParam());
    s()->put_Resume(VARIANT_FALSE);
    s().sink.events.clear();
    tag_ = GetParam() ? "b-" : "n-";
    root_ = s().sshd().root() + "/";
    mark_ = ReadLocal(LogDir().Path("requests.log")).size();
  }
  SftpSession& s() { return *session_; }
  std::string Local(const std::string& name) { return LocalDir().Path("seq-" + tag_ + name); }
  std::string Remote(const std::string& name) { return s().sshd().RootPath(tag_ + name); }
  std::string Rel(const std::string& name) { return tag_ + name; }
  int Put(const std::string& local, const std::string& remote, bool append = false) {
    auto l = Path(local), r = Path(remote);
    return s().Run([&] { return append ? s()->AppendFile(**l, **r) : s()->PutFile(**l, **r); });
  }
  int Get(const std::string& local, const std::string& remote) {
    auto l = Path(local), r = Path(remote);
    return s().Run([&] { return s()->GetFile(**l, **r); });
  }
  Requests Seen(std::vector<std::set<std::string>>* ids = nullptr) {
    return RequestsSince(mark_, root_, ids);
  }
  Events AllEvents() const {
    Events all;
    for (const Received& e : s().sink.events) {
      std::vector<LONG> entry{static_cast<LONG>(e.id)};
      entry.insert(entry.end(), e.numbers.begin(), e.numbers.end());
      all.push_back(entry);
    }
    return all;
  }
  const SftpSession& s() const { return *session_; }
  SftpSession* session_ = nullptr;
  std::string tag_, root_;
  size_t mark_ = 0;
};

TEST_P(RequestSequence, UploadOfOneHundredThousandBytes) {
  std::string source = Local("up.bin");
  WriteLocal(source, RandomBytes(100000, 21));
  ASSERT_EQ(Put(source, Remote("up.bin")), 0) << s().ErrorText();
  std::vector<std::set<std::string>> ids;
  EXPECT_EQ(Seen(&ids), (Requests{"stat " + Rel("up.bin"), "status No such file", "stat ",
                                  "open " + Rel("up.bin") + " WRITE,CREATE,TRUNCATE",
                                  "write 0 32768", "write 32768 32768", "write 65536 32768",
                                  "write 98304 1696", "close " + Rel("up.bin")}));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].size(), 1u) << "the WRITEs carry one request id";
  EXPECT_EQ(AllEvents(), (Events{{DISPID_EVENT_StateChange, Connected},
                                 {DISPID_EVENT_Progress, 0, 100000},
                                 {DISPID_EVENT_Progress, 32768, 100000},
                                 {DISPID_EVENT_Progress, 65536, 100000},
                                 {DISPID_EVENT_Progress, 98304, 100000},
                                 {DISPID_EVENT_Progress, 100000, 100000},
                                 {DISPID_EVENT_StateChange, Sending},
                                 {DISPID_EVENT_Done, 0}}));
}

TEST_P(RequestSequence, DownloadOfSeventyThousandBytes) {
  s().sshd().WriteRootFile(Rel("down.bin"), RandomBytes(70000, 22));
  ASSERT_EQ(Get(Local("down.bin"), Remote("down.bin")), 0) << s().ErrorText();
  std::vector<std::set<std::string>> ids;
  EXPECT_EQ(Seen(&ids), (Requests{"stat " + Rel("down.bin"), "open " + Rel("down.bin") + " READ",
                                  "read 0 32732", "read 32732 32732", "read 65464 4536",
                                  "close " + Rel("down.bin")}));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].size(), 1u) << "the READs carry one request id";
  EXPECT_EQ(AllEvents(), (Events{{DISPID_EVENT_StateChange, Connected},
                                 {DISPID_EVENT_Progress, 32732, 70000},
                                 {DISPID_EVENT_Progress, 65464, 70000},
                                 {DISPID_EVENT_Progress, 70000, 70000},
                                 {DISPID_EVENT_StateChange, Receiving},
                                 {DISPID_EVENT_Done, 0}}));
}

TEST_P(RequestSequence, TargetChecks) {
  std::string source = Local("a.txt");
  WriteLocal(source, "abc");
  // An existing directory: its STAT, then the STAT of the file inside it, which is written.
  s().sshd().MakeRootDir(Rel("d"));
  ASSERT_EQ(Put(source, Remote("d")), 0) << s().ErrorText();
  std::string inside = Rel("d") + "/seq-" + tag_ + "a.txt";
  EXPECT_EQ(Seen(), (Requests{"stat " + Rel("d"), "stat " + inside, "status No such file",
                              "stat " + Rel("d") + "/", "open " + inside + " WRITE,CREATE,TRUNCATE",
                              "write 0 3", "close " + inside}));
  // A missing parent: both STATs fail, the OPEN is still sent and its refusal ends the upload.
  mark_ = ReadLocal(LogDir().Path("requests.log")).size();
  EXPECT_EQ(Put(source, Remote("new/f")), 30018);
  EXPECT_EQ(Seen(),
            (Requests{"stat " + Rel("new/f"), "status No such file", "stat " + Rel("new/"),
                      "status No such file", "open " + Rel("new/f") + " WRITE,CREATE,TRUNCATE",
                      "status No such file"}));
}

// The existing bytes must survive: the OPEN asks for READ beside WRITE, as some servers empty a
// file opened for writing alone. (The FSTAT that checks them is not in the server's log.)
TEST_P(RequestSequence, ResumeAndAppendOpenWithoutTruncating) {
  std::string bytes = RandomBytes(100000, 23);
  std::string source = Local("resume.bin");
  WriteLocal(source, bytes);
  s().sshd().WriteRootFile(Rel("resume.bin"), bytes.substr(0, 40000));
  s()->put_Resume(VARIANT_TRUE);
  ASSERT_EQ(Put(source, Remote("resume.bin")), 0) << s().ErrorText();
  Requests up = Seen();
  ASSERT_GE(up.size(), 4u);
  EXPECT_EQ(up[1], "open " + Rel("resume.bin") + " READ,WRITE,CREATE");
  EXPECT_EQ(up[2], "write 40000 32768");

  mark_ = ReadLocal(LogDir().Path("requests.log")).size();
  std::string back = Local("resume-back.bin");
  WriteLocal(back, bytes.substr(0, 10000));
  ASSERT_EQ(Get(back, Remote("resume.bin")), 0) << s().ErrorText();
  Requests down = Seen();
  ASSERT_GE(down.size(), 3u);
  EXPECT_EQ(down[2], "read 10000 32732");
  EXPECT_EQ(ReadLocal(back), bytes);
  s()->put_Resume(VARIANT_FALSE);

  mark_ = ReadLocal(LogDir().Path("requests.log")).size();
  WriteLocal(source, "tail");
  ASSERT_EQ(Put(source, Remote("resume.bin"), true), 0) << s().ErrorText();
  EXPECT_EQ(Seen(), (Requests{"stat " + Rel("resume.bin"),
                              "open " + Rel("resume.bin") + " READ,WRITE,CREATE", "write 100000 4",
                              "close " + Rel("resume.bin")}));
}

TEST_P(RequestSequence, NothingToSetSendsNothing) {
  auto path = Path(Remote("none"));
  VARIANT missing;
  VariantInit(&missing);
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  ASSERT_EQ(s().Run([&] {
    return s()->SetAttributes(**path, missing, missing, missing, missing, missing, missing);
  }),
            0);
  EXPECT_EQ(AllEvents(), (Events{{DISPID_EVENT_Done, 0}}));
  // A request after it is the first thing the server logs.
  s().sshd().WriteRootFile(Rel("some"), "x");
  auto some = Path(Remote("some"));
  ASSERT_EQ(s().Run([&] { return s()->GetAttributes(**some, VARIANT_TRUE); }), 0);
  EXPECT_EQ(Seen(), (Requests{"stat " + Rel("some")}));
}

TEST_P(RequestSequence, AbortedDownloadClosesBeforeItsDone) {
  std::string bytes = RandomBytes(300000, 24);
  s().sshd().WriteRootFile(Rel("abort.bin"), bytes);
  auto previous = s().sink.onEvent;
  s().sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
    if (previous) previous(id, params);
    if (id == DISPID_EVENT_Progress) s()->Abort();
  };
  std::string local = Local("abort.bin");
  EXPECT_EQ(Get(local, Remote("abort.bin")), 30037);
  s().sink.onEvent = previous;
  // The READ sent after the aborting event is answered; no further READ, then the CLOSE.
  EXPECT_EQ(Seen(), (Requests{"stat " + Rel("abort.bin"), "open " + Rel("abort.bin") + " READ",
                              "read 0 32732", "read 32732 32732", "close " + Rel("abort.bin")}));
  EXPECT_EQ(AllEvents().back(), (std::vector<LONG>{DISPID_EVENT_Done, 30037}));
  // The data of the READ answered after the abort is not written.
  std::string partial = ReadLocal(local);
  EXPECT_EQ(partial.size(), 32732u);
  EXPECT_EQ(Sha256(partial), Sha256(bytes.substr(0, 32732)));
}

INSTANTIATE_TEST_SUITE_P(Modes, RequestSequence, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Blocking" : "NonBlocking"; });

struct OpenCase {
  LONG permission;
  const char* flags;  // as the server logs the OPEN's pflags
};

TEST(RawOpenFlags, EveryPermissionCombination) {
  SftpSession& s = LoggingSession();
  ASSERT_TRUE(s.connected());
  s.SetBlocking(true);
  const OpenCase cases[] = {
      {0, "READ"},
      {PermRead, "READ"},
      {PermWrite, "WRITE"},
      {PermRead | PermWrite, "READ,WRITE"},
      {PermCreate, "CREATE"},
      {PermRead | PermCreate, "READ,CREATE"},
      {PermWrite | PermCreate, "WRITE,CREATE"},
      {PermRead | PermWrite | PermCreate, "READ,WRITE,CREATE"},
      {PermTruncate, "TRUNCATE"},
      {PermRead | PermTruncate, "READ,TRUNCATE"},
      {PermWrite | PermTruncate, "WRITE,TRUNCATE"},
      {PermRead | PermWrite | PermTruncate, "READ,WRITE,TRUNCATE"},
      {PermCreate | PermTruncate, "CREATE,TRUNCATE"},
      {PermRead | PermCreate | PermTruncate, "READ,CREATE,TRUNCATE"},
      {PermWrite | PermCreate | PermTruncate, "WRITE,CREATE,TRUNCATE"},
      {PermRead | PermWrite | PermCreate | PermTruncate, "READ,WRITE,CREATE,TRUNCATE"},
  };
  std::string root = s.sshd().root() + "/";
  std::string file = s.sshd().WriteRootFile("raw-flags.bin", "contents");
  Text name(AnsiToWide(file));
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.flags);
    size_t mark = ReadLocal(LogDir().Path("requests.log")).size();
    EXPECT_EQ(SftpSession::CodeOf(
                  s->RemoteOpen(name.Bstr(), static_cast<RemotePermissions>(c.permission))),
              0)
        << s.ErrorText();
    EXPECT_EQ(SftpSession::CodeOf(s->RemoteClose()), 0);
    EXPECT_EQ(RequestsSince(mark, root),
              (Requests{"open raw-flags.bin " + std::string(c.flags), "close raw-flags.bin"}));
  }
}

}  // namespace
}  // namespace bvk::test
