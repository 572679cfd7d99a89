// File transfers against the private sshd: byte-exact round trips of the sizes around the
// block boundaries in every buffer size and mode, text mode both ways, the progress sequences,
// resume, append, directory targets, the local and remote errors (a pipe, socket or device as
// the source or the target among them) and an abort mid-download.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>

#include "tests/sftp/pipe_guard.h"
#include "tests/sftp/sftp_session.h"
#include "tests/support/case_names.h"

namespace bvk::test {
namespace {

// Exactly 320 upload blocks of 32,768 bytes, so the last block of the large upload is a full one.
constexpr size_t kTenMiB = 10u << 20;

// The name serves three purposes: key of the session map, prefix of the local and remote file
// names, and suffix of the test names. It must therefore be unique and made of characters that
// GoogleTest accepts in a name.
struct Mode {
  const char* name;
  bool blocking;
  LONG bufferSize;
};
using ::bvk::test::PrintTo;

// The order matters: TransferDetails takes entry 0 as its blocking mode and entry 1 as its
// non-blocking one, both with a buffer size of 0. New modes belong at the end.
const Mode kModes[] = {
    {"Blocking", true, 0},          {"NonBlocking", false, 0},
    {"Blocking8K", true, 8192},     {"NonBlocking8K", false, 8192},
    {"Blocking100K", true, 100000}, {"NonBlocking100K", false, 100000},
};

// One connected session per mode, kept for the whole program: connecting is the slow part.
SftpSession& SessionFor(const Mode& mode) {
  static std::map<std::string, std::unique_ptr<SftpSession>> sessions;
  // A mode seen for the first time gets an empty pointer here. The reference lets the assignment
  // below fill or replace the entry in the map itself.
  auto& slot = sessions[mode.name];
  // A session that an earlier test left disconnected is replaced, so one lost connection does not
  // fail all the later tests of its mode.
  if (!slot || slot->com.State() != Connected) {
    slot = std::make_unique<SftpSession>(SharedSshd(), mode.bufferSize);
  }
  // The settings are put back on each use, because an earlier test may have left text mode or
  // Resume on, the latter when an ASSERT returned early. The sink's onEvent is not reset here, so
  // a test that replaces it has to restore it.
  slot->SetBlocking(mode.blocking);
  // Tests count events from zero, so those of earlier tests on the same session must go.
  slot->sink.events.clear();
  slot->com->put_TransferMode(Binary);
  slot->com->put_Resume(VARIANT_FALSE);
  return *slot;
}

// Runs each test once per entry of kModes. Local and Remote put the mode's name in front of the
// file name, for example "Blocking8K-rt.bin", so the modes never read each other's files in the
// shared folders.
class Transfers : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    session_ = &SessionFor(GetParam());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can take a
    // connected session for granted.
    ASSERT_TRUE(session_->connected());
  }
  SftpSession& s() { return *session_; }
  std::string Local(const std::string& name) {
    return LocalDir().Path(std::string(GetParam().name) + "-" + name);
  }
  std::string Remote(const std::string& name) {
    return s().sshd().RootPath(std::string(GetParam().name) + "-" + name);
  }
  int Put(const std::string& local, const std::string& remote) {
    // Both path objects are named locals because the lambda captures them by reference; they have
    // to live until Run returns.
    auto l = Path(local), r = Path(remote);
    return s().Run([&] { return s()->PutFile(**l, **r); });
  }
  int Get(const std::string& local, const std::string& remote) {
    auto l = Path(local), r = Path(remote);
    return s().Run([&] { return s()->GetFile(**l, **r); });
  }
  SftpSession* session_ = nullptr;
};

// 32,731 to 32,733 lie around the 32,732-byte download block, and 32,768 fills one upload block
// exactly. 100,000 makes three full upload blocks and a rest of 1,696 bytes, and 0 covers a
// transfer without data.
TEST_P(Transfers, BinaryRoundTripsAreByteExact) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{32731}, size_t{32732}, size_t{32733},
                      size_t{32768}, size_t{100000}}) {
    SCOPED_TRACE(size);
    // The seed depends on the size, so each round has other contents and a file left by the round
    // before cannot pass for the new one.
    std::string bytes = RandomBytes(size, static_cast<unsigned>(size) + 7);
    std::string source = Local("src.bin"), back = Local("back.bin"), remote = Remote("rt.bin");
    WriteLocal(source, bytes);
    ASSERT_EQ(Put(source, remote), 0) << s().ErrorText();
    // The server's files lie on this machine, so the uploaded file is read directly rather than
    // through a download. Comparing digests keeps a failure message short where the bytes
    // themselves would fill the log.
    EXPECT_EQ(Sha256(ReadLocal(remote)), Sha256(bytes));
    ASSERT_EQ(Get(back, remote), 0) << s().ErrorText();
    EXPECT_EQ(Sha256(ReadLocal(back)), Sha256(bytes));
    EXPECT_EQ(s().com.State(), Connected);
  }
}

TEST_P(Transfers, TextModeConvertsLineEndsIncludingAcrossBlocks) {
  // A CR LF straddles the first upload block (32,768 bytes) and the first download block
  // (32,732 bytes on the default channel, 8,156 with 8 KiB buffers).
  std::string local;
  std::string expectedRemote;
  for (size_t i = 0; local.size() < 70000; ++i) {
    // Every seventh line is empty, which puts two line ends directly after each other; the others
    // vary from 0 to 199 characters, such as 37 for i = 1 and 74 for i = 2.
    size_t lineLength = (i % 7 == 0) ? 0 : (i * 37) % 200;
    std::string line(lineLength, static_cast<char>('a' + i % 26));
    local += line + "\r\n";
    expectedRemote += line + "\n";
  }
  for (size_t boundary : {size_t{32767}, size_t{32731}, size_t{8155}}) {
    // Three bytes replace three, so the text keeps its length and the other boundaries stay where
    // they are. For 32,767 the CR becomes the last byte of the first 32,768-byte block and the LF
    // the first byte of the second.
    local.replace(boundary - 1, 3, "x\r\n");  // keeps CR LF at boundary, boundary + 1
  }
  // The expected text is built again from the patched one, since a patch may cut through a line
  // end that was already there. The loop drops a CR only when an LF follows directly; any other CR
  // stays, as the upload is expected to keep it.
  expectedRemote.clear();
  for (size_t i = 0; i < local.size(); ++i) {
    if (local[i] == '\r' && i + 1 < local.size() && local[i + 1] == '\n') continue;
    expectedRemote += local[i];
  }
  std::string source = Local("text.txt"), back = Local("text-back.txt");
  std::string remote = Remote("text.txt");
  WriteLocal(source, local);
  s()->put_TransferMode(AscII);
  ASSERT_EQ(Put(source, remote), 0) << s().ErrorText();
  EXPECT_EQ(Sha256(ReadLocal(remote)), Sha256(expectedRemote));
  ASSERT_EQ(Get(back, remote), 0) << s().ErrorText();
  // The round trip gives back the original only while the local text has no lone LF, because the
  // download would turn that into CR LF. Keep this in mind when changing the generated lines or
  // the boundaries.
  EXPECT_EQ(Sha256(ReadLocal(back)), Sha256(local));
}

TEST_P(Transfers, TextModeEdgesOfAFile) {
  s()->put_TransferMode(AscII);
  std::string source = Local("edge.txt"), back = Local("edge-back.txt");
  std::string remote = Remote("edge.txt");
  // The final CR of a file is sent; a lone LF arriving becomes CR LF.
  WriteLocal(source, "a\r\nb\r");
  // Of the five bytes "a\r\nb\r" only the first CR goes. The last one has no byte after it that
  // could make it part of a line end, so it must be sent when the file ends and not be held back
  // for good.
  ASSERT_EQ(Put(source, remote), 0);
  EXPECT_EQ(ReadLocal(remote), "a\nb\r");
  // This overwrites the file that Remote("edge.txt") names; WriteRootFile takes the name below the
  // server's root, so the mode prefix is written out here.
  s().sshd().WriteRootFile(std::string(GetParam().name) + "-edge.txt", "a\nb");
  ASSERT_EQ(Get(back, remote), 0);
  EXPECT_EQ(ReadLocal(back), "a\r\nb");
}

INSTANTIATE_TEST_SUITE_P(Modes, Transfers, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

// The large file and the event sequences need one mode each.
class TransferDetails : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // These are the same sessions that Transfers uses for "Blocking" and "NonBlocking", so
    // whatever a test changes on them reaches both suites unless it is reset.
    session_ = &SessionFor(kModes[GetParam() ? 0 : 1]);
    ASSERT_TRUE(session_->connected());
    // The tag keeps the files of the two runs apart, as the mode's name does in Transfers.
    tag_ = GetParam() ? "b-" : "n-";
  }
  SftpSession& s() { return *session_; }
  std::string Local(const std::string& name) { return LocalDir().Path(tag_ + name); }
  std::string Remote(const std::string& name) { return s().sshd().RootPath(tag_ + name); }
  int Put(const std::string& local, const VARIANT& remote) {
    auto l = Path(local);
    return s().Run([&] { return s()->PutFile(**l, remote); });
  }
  int Get(const std::string& local, const VARIANT& remote) {
    auto l = Path(local);
    return s().Run([&] { return s()->GetFile(**l, remote); });
  }
  int Put(const std::string& local, const std::string& remote) {
    // The temporary path object lives until the end of the full expression, and so through the
    // whole transfer. The argument is a VARIANT, which selects the overload above and not this one
    // again.
    return Put(local, **Path(remote));
  }
  int Get(const std::string& local, const std::string& remote) {
    return Get(local, **Path(remote));
  }
  SftpSession* session_ = nullptr;
  std::string tag_;
};

TEST_P(TransferDetails, TenMebibytesBothWays) {
  std::string bytes = RandomBytes(kTenMiB, 99);
  std::string source = Local("ten.bin"), back = Local("ten-back.bin"), remote = Remote("ten.bin");
  WriteLocal(source, bytes);
  ASSERT_EQ(Put(source, remote), 0) << s().ErrorText();
  EXPECT_EQ(Sha256(ReadLocal(remote)), Sha256(bytes));
  ASSERT_EQ(Get(back, remote), 0) << s().ErrorText();
  EXPECT_EQ(Sha256(ReadLocal(back)), Sha256(bytes));
}

TEST_P(TransferDetails, ProgressSequencesOfUploadAndDownload) {
  std::string source = Local("p100k.bin"), remote = Remote("p100k.bin");
  WriteLocal(source, RandomBytes(100000, 3));
  ASSERT_EQ(Put(source, remote), 0);
  // An upload reports position 0 first, then the end of each acknowledged block: three of 32,768
  // bytes up to 98,304 and the rest of 1,696 bytes.
  EXPECT_EQ(s().Numbers(DISPID_EVENT_Progress),
            (std::vector<std::vector<LONG>>{
                {0, 100000}, {32768, 100000}, {65536, 100000}, {98304, 100000}, {100000, 100000}}));
  s().sink.events.clear();
  s().sshd().WriteRootFile(tag_ + "p70k.bin", RandomBytes(70000, 4));
  ASSERT_EQ(Get(Local("p70k.bin"), Remote("p70k.bin")), 0);
  // A download has no report at position 0. It gives two blocks of 32,732 bytes, 65,464 together,
  // and a last one of 4,536 bytes.
  EXPECT_EQ(s().Numbers(DISPID_EVENT_Progress),
            (std::vector<std::vector<LONG>>{{32732, 70000}, {65464, 70000}, {70000, 70000}}));
  EXPECT_EQ(s().Ids().back(), DISPID_EVENT_Done);
}

TEST_P(TransferDetails, ResumeContinuesBothWays) {
  std::string bytes = RandomBytes(100000, 5);
  std::string source = Local("resume.bin"), remote = Remote("resume.bin");
  WriteLocal(source, bytes);
  // The remote part is cut from the same random bytes, so the digest matches only if the upload
  // goes on at exactly offset 40,000. A gap, an overlap or a wrong start in the source would
  // change it.
  s().sshd().WriteRootFile(tag_ + "resume.bin", bytes.substr(0, 40000));
  s()->put_Resume(VARIANT_TRUE);
  ASSERT_EQ(Put(source, remote), 0) << s().ErrorText();
  EXPECT_EQ(Sha256(ReadLocal(remote)), Sha256(bytes));
  // Only the rest went: the first progress is the resumed block's end.
  EXPECT_EQ(s().Numbers(DISPID_EVENT_Progress).front(), (std::vector<LONG>{72768, 100000}));

  std::string back = Local("resume-back.bin");
  // The same in the other direction: 10,000 bytes are there and the download has to add the
  // remaining 90,000.
  WriteLocal(back, bytes.substr(0, 10000));
  ASSERT_EQ(Get(back, remote), 0) << s().ErrorText();
  EXPECT_EQ(Sha256(ReadLocal(back)), Sha256(bytes));
  s()->put_Resume(VARIANT_FALSE);
}

TEST_P(TransferDetails, AppendFileAddsToTheRemoteEnd) {
  std::string source = Local("tail.bin"), remote = Remote("append.bin");
  WriteLocal(source, "-tail");
  s().sshd().WriteRootFile(tag_ + "append.bin", "head");
  auto l = Path(source), r = Path(remote);
  ASSERT_EQ(s().Run([&] { return s()->AppendFile(**l, **r); }), 0) << s().ErrorText();
  EXPECT_EQ(ReadLocal(remote), "head-tail");
  s()->put_Resume(VARIANT_TRUE);
  // Append and Resume exclude each other. The code is taken from the call's own result without
  // Run, so the non-blocking session too has to refuse at once and not through a later event.
  EXPECT_EQ(SftpSession::CodeOf(s()->AppendFile(**l, **r)), 30043);
  s()->put_Resume(VARIANT_FALSE);
}

TEST_P(TransferDetails, DirectoryTargetsTakeTheOtherSidesName) {
  std::string source = Local("named.bin");
  WriteLocal(source, "payload");
  std::string remoteDir = s().sshd().MakeRootDir(tag_ + "into");
  // A value that is no real path, to show that the transfer uses its argument and leaves the
  // RemotePath property alone. The path really used, with the file name added, is kept inside the
  // object.
  Text hostValue(u"host-remote");
  s()->put_RemotePath(hostValue.Bstr());
  ASSERT_EQ(Put(source, remoteDir), 0) << s().ErrorText();
  EXPECT_EQ(ReadLocal(remoteDir + "/" + tag_ + "named.bin"), "payload");
  EXPECT_EQ(s().com.Get(&IbvkSFTPCom::get_RemotePath), "host-remote");
  EXPECT_EQ(s().com.Inside().CurrentRemotePath().Ansi(), remoteDir + "/" + tag_ + "named.bin");

  std::string localDir = LocalDir().Path(tag_ + "dl");
  mkdir(localDir.c_str(), 0755);
  ASSERT_EQ(Get(localDir, remoteDir + "/" + tag_ + "named.bin"), 0) << s().ErrorText();
  EXPECT_EQ(ReadLocal(localDir + "/" + tag_ + "named.bin"), "payload");
  // Unlike RemotePath, the LocalPath property does change: it ends up with the folder and the
  // remote file's name joined.
  EXPECT_EQ(s().com.Get(&IbvkSFTPCom::get_LocalPath), localDir + "/" + tag_ + "named.bin");
}

TEST_P(TransferDetails, BareLocalNameGoesToTheCurrentFolder) {
  s().sshd().WriteRootFile(tag_ + "bare.bin", "bare");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(LocalDir().path().c_str()), 0);
  int code = Get(tag_ + "bare-local.bin", Remote("bare.bin"));
  // The folder is restored before the result is checked. An ASSERT returns from the test, and the
  // whole process would otherwise stay in the wrong folder for every later test.
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_EQ(code, 0) << s().ErrorText();
  EXPECT_EQ(ReadLocal(Local("bare-local.bin")), "bare");
}

struct Failure {
  const char* name;
  bool upload;
  std::string local;   // below the local folder unless absolute
  std::string remote;  // below the server's root unless absolute
  int code;
  // True if the method itself refuses, with no Done event; false if the operation starts and ends
  // with exactly one Done event that reports the failure. This holds for the blocking mode as
  // well.
  bool atCall;
};

TEST_P(TransferDetails, FailuresCarryTheirCodes) {
  s().sshd().WriteRootFile(tag_ + "exists.bin", "x");
  s().sshd().MakeRootDir(tag_ + "adir");
  WriteLocal(Local("present.bin"), "x");
  // The order matters at the end: the checks after the loop look at the last Done event, which has
  // to be the one with 30022. Add new rows before the last one.
  const Failure failures[] = {
      {"UploadBelowMissingParent", true, "present.bin", "missing-parent/f", 30018, false},
      {"DownloadOfDirectory", false, "d.bin", "adir", 30019, false},
      {"DownloadOfMissingFile", false, "m.bin", "absent.bin", 30018, false},
      {"MissingLocalFolder", false, "no-folder/x.bin", "exists.bin", 30009, true},
      {"MissingLocalFile", true, "absent-local.bin", "u.bin", 30021, true},
      {"UnwritableLocalFile", false, "/proc/version", "exists.bin", 30024, false},
      {"UncreatableLocalTarget", false, "/proc/bvk-no-such-file", "exists.bin", 30022, false},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    std::string local = f.local[0] == '/' ? f.local : Local(f.local);
    std::string remote = Remote(f.remote);
    // Events pile up over the cases, so each case compares the count before and after instead of
    // expecting a fixed number.
    size_t done = s().Count(DISPID_EVENT_Done);
    int code = f.upload ? Put(local, remote) : Get(local, remote);
    EXPECT_EQ(code, f.code) << s().ErrorText();
    EXPECT_EQ(s().Count(DISPID_EVENT_Done) - done, f.atCall ? 0u : 1u);
    EXPECT_EQ(s().com.State(), Connected);
  }
  EXPECT_EQ(s().Last(DISPID_EVENT_Done).numbers.at(0), 30022);
  EXPECT_EQ(s().Last(DISPID_EVENT_Done).texts.at(0), "Error occured trying to open local file.");
}

struct SpecialLocal {
  const char* name;
  std::function<bool(const std::string& path)> make;  // empty: the path is given as it is
  std::string path;                                   // below the local folder unless absolute
  int code;
};

// Creating fails if the path exists, as it does for sockets and folders below, so the callers
// first remove what an earlier run left.
bool MakePipe(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

bool MakeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must be shorter than the array: the address starts out zeroed, and the byte left over
  // ends the string.
  if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
  std::copy(path.begin(), path.end(), address.sun_path);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Closing the descriptor leaves the socket's file in the folder, and that file is all the tests
  // need.
  close(fd);
  return bound;
}

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

TEST_P(TransferDetails, UploadsOnlyFromRegularFiles) {
  // Pipe, socket and device share code 30053, while a folder gives 30021, the same code as a local
  // file that does not exist.
  const SpecialLocal cases[] = {
      {"NamedPipe", MakePipe, "pipe", 30053},
      {"Socket", MakeSocket, "sock", 30053},
      {"Device", {}, "/dev/null", 30053},
      {"Folder", MakeFolder, "folder", 30021},
  };
  for (const SpecialLocal& c : cases) {
    SCOPED_TRACE(c.name);
    std::string local = c.path[0] == '/' ? c.path : Local(c.path);
    // Only paths that the test makes itself are removed first. Without this condition a run as
    // root would delete /dev/null.
    if (c.make) {
      // One call removes a pipe or socket, the other an empty folder. The one that does not fit
      // fails without effect, so neither result is checked.
      unlink(local.c_str());
      rmdir(local.c_str());
      ASSERT_TRUE(c.make(local)) << local;
    }
    const std::string remote = Remote(std::string("special-") + c.name);
    size_t done = s().Count(DISPID_EVENT_Done);
    // Opening a pipe for reading normally blocks until a writer opens it, which would hang the
    // test. The guard must therefore exist before the upload starts, and End must report that no
    // such wait took place.
    PipeOpenGuard guard(local);
    int code = Put(local, remote);
    EXPECT_FALSE(guard.End()) << "the upload waited for a writer";
    EXPECT_EQ(code, c.code) << s().ErrorText();
    EXPECT_EQ(s().Count(DISPID_EVENT_Done), done);  // refused at the call
    EXPECT_EQ(s().com.State(), Connected);
    EXPECT_FALSE(LocalExists(remote));
  }
}

// Every form of download refuses to write into a pipe (the open would wait for a reader), a
// socket or a device at the call, whether the target is named or a folder holds it under the
// remote file's name; the null device takes a download and throws it away.
TEST_P(TransferDetails, DownloadsOnlyIntoRegularFiles) {
  const std::string name = tag_ + "special.bin";
  s().sshd().WriteRootFile(name, "special");
  const std::string remote = Remote("special.bin");
  // A folder as the target, holding under the remote file's name what `make` makes.
  auto holding = [name](bool (*make)(const std::string&)) {
    // Both values are captured by copy because the returned function is stored in the table and
    // runs after this helper has returned. The folder comes first, since the entry is created
    // inside it.
    return [name, make](const std::string& p) { return MakeFolder(p) && make(p + "/" + name); };
  };
  // The last two rows do not end in 30053: a folder under the remote file's name fails only when
  // the target is opened, with 30022, and the null device succeeds.
  const SpecialLocal cases[] = {
      {"NamedPipe", MakePipe, "to-pipe", 30053},
      {"Socket", MakeSocket, "to-sock", 30053},
      {"FolderHoldingAPipe", holding(MakePipe), "to-pipe-in", 30053},
      {"FolderHoldingASocket", holding(MakeSocket), "to-sock-in", 30053},
      {"FolderHoldingAFolder", holding(MakeFolder), "to-folder-in", 30022},
      {"NullDevice", {}, "/dev/null", 0},
  };
  const struct {
    const char* name;
    bool resume;
    bool positional;  // GetFileAt
  } forms[] = {{"GetFile", false, false}, {"Resume", true, false}, {"GetFileAt", false, true}};
  for (const SpecialLocal& c : cases) {
    SCOPED_TRACE(c.name);
    std::string local = c.path[0] == '/' ? c.path : Local(c.path);
    if (c.make) {
      // The "to-...-in" folders are not empty, so the whole tree is removed; the null device has
      // no make function and is never touched.
      std::filesystem::remove_all(local);
      ASSERT_TRUE(c.make(local)) << local;
    }
    struct stat info {};
    const bool folder = stat(local.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    // The guard has to watch the path that would really be opened. With a folder as the target
    // that is the entry inside it, for example "b-to-pipe-in/b-special.bin", and not the folder.
    const std::string written = folder ? local + "/" + name : local;
    for (const auto& form : forms) {
      SCOPED_TRACE(form.name);
      size_t done = s().Count(DISPID_EVENT_Done);
      s()->put_Resume(form.resume ? VARIANT_TRUE : VARIANT_FALSE);
      PipeOpenGuard guard(written);
      auto l = Path(local), r = Path(remote);
      // The final 7 is the length of "special", so the positional form asks for the whole file.
      int code = form.positional ? s().Run([&] { return s()->GetFileAt(**l, **r, 0, 0, 7); })
                                 : Get(local, remote);
      // Resume goes off before the checks, so the next form and the download after the loop start
      // without it.
      s()->put_Resume(VARIANT_FALSE);
      EXPECT_FALSE(guard.End()) << "the download waited for a reader";
      EXPECT_EQ(code, c.code) << s().ErrorText();
      // 30053 comes from the call itself and adds no Done event. The 30022 case and the successful
      // one each add exactly one.
      EXPECT_EQ(s().Count(DISPID_EVENT_Done) - done, c.code == 30053 ? 0u : 1u);
      EXPECT_EQ(s().com.State(), Connected);
    }
  }
  // The session still downloads.
  ASSERT_EQ(Get(Local("after-special.bin"), remote), 0) << s().ErrorText();
  EXPECT_EQ(ReadLocal(Local("after-special.bin")), "special");
}

TEST_P(TransferDetails, AbortDuringDownloadKeepsThePartialFile) {
  std::string bytes = RandomBytes(300000, 11);
  s().sshd().WriteRootFile(tag_ + "abort.bin", bytes);
  // The session's own handler is kept and still called first, because this test only adds to it.
  auto previous = s().sink.onEvent;
  s().sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
    if (previous) previous(id, params);
    if (id == DISPID_EVENT_Progress) s()->Abort();
  };
  std::string local = Local("abort.bin");
  EXPECT_EQ(Get(local, Remote("abort.bin")), 30037);
  // The session outlives this test and the handler refers to the test's local variables, so it
  // must be taken off before the function returns. No ASSERT may stand between setting and
  // restoring it.
  s().sink.onEvent = previous;
  EXPECT_EQ(s().Count(DISPID_EVENT_Progress), 1u);
  EXPECT_EQ(s().Last(DISPID_EVENT_Done).texts.at(0), "Current method was aborted.");
  std::string partial = ReadLocal(local);
  // The abort comes from inside the first Progress event, when one block of 32,732 bytes has been
  // written. The operation ends without a second event, and the partial file stays.
  EXPECT_EQ(partial.size(), 32732u);
  EXPECT_EQ(partial, bytes.substr(0, partial.size()));
  // The handle was closed: the next transfer runs normally.
  EXPECT_EQ(Get(local, Remote("abort.bin")), 0);
  EXPECT_EQ(Sha256(ReadLocal(local)), Sha256(bytes));
}

TEST_P(TransferDetails, AbortDuringUploadClosesTheRemoteFile) {
  std::string source = Local("abort-up.bin"), remote = Remote("abort-up.bin");
  WriteLocal(source, RandomBytes(300000, 13));
  auto previous = s().sink.onEvent;
  s().sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
    if (previous) previous(id, params);
    // The first Progress event of an upload is the one at position 0, so the abort is requested at
    // the very start of the transfer.
    if (id == DISPID_EVENT_Progress) s()->Abort();
  };
  EXPECT_EQ(Put(source, remote), 30037);
  s().sink.onEvent = previous;
  // The first block went out before the abort took effect at its acknowledgement.
  EXPECT_EQ(ReadLocal(remote).size(), 32768u);
  EXPECT_EQ(s().Count(DISPID_EVENT_Done), 1u);
  // Uploading the same file again to the same target shows that the session is usable after the
  // abort.
  EXPECT_EQ(Put(source, remote), 0);
}

TEST_P(TransferDetails, BeyondFourGiBProgress64) {
  // Sparse on both sides: only the last 100 bytes move.
  constexpr off_t kSize = (5LL << 30) + 100;
  std::string remote = s().sshd().WriteRootFile(tag_ + "big.bin", "");
  ASSERT_EQ(truncate(remote.c_str(), kSize), 0);
  std::string local = Local("big.bin");
  WriteLocal(local, "");
  // The local file is a hole 100 bytes shorter than the remote one, so with Resume on the download
  // asks only for the end. That fits in one block and gives one event.
  ASSERT_EQ(truncate(local.c_str(), kSize - 100), 0);
  s()->put_Resume(VARIANT_TRUE);
  ASSERT_EQ(Get(local, remote), 0) << s().ErrorText();
  s()->put_Resume(VARIANT_FALSE);
  struct stat info {};
  ASSERT_EQ(stat(local.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, kSize);
  EXPECT_EQ(s().Count(DISPID_EVENT_Progress), 0u);
  ASSERT_EQ(s().Count(DISPID_EVENT_Progress64), 1u);
  // (position low, position high, total low, total high)
  constexpr LONG kLow = static_cast<LONG>(kSize & 0xFFFFFFFF);
  // The size is 5,368,709,220 bytes, which is 1 times 2^32 plus 1,073,741,924. The high half is
  // therefore 1, and position equals total because the single event comes at the end.
  EXPECT_EQ(s().Last(DISPID_EVENT_Progress64).numbers, (std::vector<LONG>{kLow, 1, kLow, 1}));
  unlink(local.c_str());
  unlink(remote.c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, TransferDetails, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Blocking" : "NonBlocking"; });

// GetFile with LocalPath "." (an existing folder named by fewer than two characters) writes
// the remote file's name into the current folder, as a longer folder name would.
TEST(DownloadIntoDotFolder, TakesTheRemoteNameInTheCurrentFolder) {
  SftpSession s(SharedSshd());
  ASSERT_TRUE(s.connected());
  s.SetBlocking(true);
  s.sshd().WriteRootFile("dot-target.bin", "into the current folder");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(LocalDir().path().c_str()), 0);
  // The remote path is absolute, so changing the current folder affects only the local side.
  auto dot = Path("."), remote = Path(s.sshd().RootPath("dot-target.bin"));
  int code = s.Run([&] { return s->GetFile(**dot, **remote); });
  // The property and the result are stored first and checked only after the old folder is back, as
  // a failing ASSERT would leave the process in the changed one.
  std::string localPath = s.com.Get(&IbvkSFTPCom::get_LocalPath);
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_EQ(code, 0) << s.ErrorText();
  EXPECT_EQ(ReadLocal(LocalDir().Path("dot-target.bin")), "into the current folder");
  EXPECT_EQ(localPath, "./dot-target.bin");
}

// An upload whose local file is larger than 4 GiB reports its progress with Progress64, and a
// resumed upload writes at an offset beyond 4 GiB. Both files are sparse; only the last 100
// bytes move.
TEST(UploadBeyondFourGiB, ResumedUploadWritesThereAndFiresProgress64) {
  constexpr off_t kSize = (5LL << 30) + 100;
  constexpr LONG kLow = static_cast<LONG>(kSize & 0xFFFFFFFF);
  SftpSession s(SharedSshd());
  ASSERT_TRUE(s.connected());
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    s.SetBlocking(blocking);
    std::string local = LocalDir().Path("big-up.bin");
    WriteLocal(local, "");
    ASSERT_EQ(truncate(local.c_str(), kSize - 100), 0);
    {
      // O_APPEND puts the 100 letters behind the hole, at offset 5 GiB. They differ from the zeros
      // a hole reads as, so the check of the remote end cannot pass on unwritten bytes.
      int fd = open(local.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, std::string(100, 'T').data(), 100), 100);
      close(fd);
    }
    std::string remote = s.sshd().WriteRootFile("big-up.bin", "");
    ASSERT_EQ(truncate(remote.c_str(), kSize - 100), 0);
    s->put_Resume(VARIANT_TRUE);
    // Both rounds share one session, so the events of the blocking round have to go before the
    // non-blocking one is counted.
    s.sink.events.clear();
    auto l = Path(local), r = Path(remote);
    EXPECT_EQ(s.Run([&] { return s->PutFile(**l, **r); }), 0) << s.ErrorText();
    s->put_Resume(VARIANT_FALSE);
    struct stat info {};
    ASSERT_EQ(stat(remote.c_str(), &info), 0);
    // If the high half of the offset were lost, the data would land at 1,073,741,824, inside the
    // hole, and the remote file would stay 100 bytes short.
    EXPECT_EQ(info.st_size, kSize);
    std::string tail(100, '\0');
    int fd = open(remote.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pread(fd, tail.data(), 100, kSize - 100), 100);
    close(fd);
    EXPECT_EQ(tail, std::string(100, 'T'));
    EXPECT_EQ(s.Count(DISPID_EVENT_Progress), 0u);
    // (position low, position high, total low, total high)
    EXPECT_EQ(s.Numbers(DISPID_EVENT_Progress64),
              (std::vector<std::vector<LONG>>{{kLow, 1, kLow, 1}}));
    unlink(local.c_str());
    unlink(remote.c_str());
  }
}

}  // namespace
}  // namespace bvk::test
