// String and positional transfers against the private sshd: PutData, AppendData, PutDataAt,
// GetData, GetDataAt, PutFileAt and GetFileAt, ranges beyond 4 GiB on sparse files, and the
// temporary files the strings travel through.
#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>

#include "tests/sftp/sftp_session.h"

namespace bvk::test {
namespace {

// The temporary files of this program go to a folder of its own, so a test can see them.
class TemporaryFolder {
 public:
  // dir_ is created first, since its path goes into TMPDIR. The old value is copied before setenv
  // can invalidate the pointer from getenv.
  TemporaryFolder() : dir_("bvk-sftp-tmp") {
    const char* old = getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  // Runs before dir_ is destroyed, so TMPDIR stops naming the folder while the folder object still
  // exists.
  ~TemporaryFolder() {
    if (had_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR* dir = opendir(dir_.path().c_str());
    // If the folder could not be opened, entry is null at once and the result is an empty list.
    while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    if (dir != nullptr) closedir(dir);
    return names;
  }

 private:
  PeerTempDir dir_;
  std::string old_;
  bool had_ = false;
};

// Reads just the range asked for, which matters for sparse files of more than 5 GiB. The result is
// shorter than length at the end of the file, and empty when the read fails.
std::string ReadAt(const std::string& path, off_t offset, size_t length) {
  std::string bytes(length, '\0');
  int fd = open(path.c_str(), O_RDONLY);
  ssize_t n = pread(fd, bytes.data(), length, offset);
  close(fd);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

// Opens without O_CREAT or O_TRUNC: the file must exist already, and everything outside the
// written range stays.
void WriteAt(const std::string& path, off_t offset, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

class DataTransfers : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    session_ = std::make_unique<SftpSession>(SharedSshd());
    ASSERT_TRUE(session_->connected());
    session_->SetBlocking(GetParam());
    tag_ = GetParam() ? "b-" : "n-";
  }
  SftpSession& s() { return *session_; }
  std::string Remote(const std::string& name) { return s().sshd().RootPath(tag_ + name); }
  std::string Put(const std::string& name, std::string_view contents) {
    return s().sshd().WriteRootFile(tag_ + name, contents);
  }
  // Declared before session_, so TMPDIR is set before the session exists and is restored only
  // after the session is gone.
  TemporaryFolder temporary_;
  std::unique_ptr<SftpSession> session_;
  std::string tag_;
};

TEST_P(DataTransfers, PutDataUploadsThroughAPrivateTemporaryFile) {
  std::string remote = Remote("hello.txt");
  Put("hello.txt", "previous, longer contents");
  // The handler already in place is kept and called first by the new one. It is put back after the
  // run, because the lambda refers to local variables of this test.
  auto previous = s().sink.onEvent;
  mode_t seenMode = 0;
  // 99 is a value the checks below reject, so the test fails if no Progress event ever saw the
  // temporary file.
  nlink_t seenLinks = 99;
  size_t seenEntries = 99;
  s().sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
    if (previous) previous(id, params);
    // The path comes from the component, since the file has no entry in the folder. stat still
    // reaches the open file through it.
    const std::string& path = s().com.Inside().Sftp().TemporaryPath();
    struct stat info {};
    if (id == DISPID_EVENT_Progress && stat(path.c_str(), &info) == 0) {
      seenMode = info.st_mode;
      seenLinks = info.st_nlink;
      seenEntries = temporary_.Entries().size();
    }
  };
  Text data(u"hello");
  auto path = Path(remote);
  ASSERT_EQ(s().Run([&] { return s()->PutData(data.Bstr(), **path); }), 0) << s().ErrorText();
  s().sink.onEvent = previous;
  // Exactly the new text: the longer previous contents must be gone, not just overwritten at the
  // front.
  EXPECT_EQ(ReadLocal(remote), "hello");
  // Readable and writable by the owner alone.
  EXPECT_EQ(seenMode & 0777, 0600u);
  // While in use the file has no name, so a process that dies leaves nothing behind.
  EXPECT_EQ(seenLinks, 0u);
  EXPECT_EQ(seenEntries, 0u);
  EXPECT_TRUE(temporary_.Entries().empty());
  // The local path the host set is not replaced by the temporary file's.
  EXPECT_EQ(s().com.Get(&IbvkSFTPCom::get_LocalPath), "");
}

TEST_P(DataTransfers, AppendAndPositionalUploadsKeepTheRest) {
  std::string remote = Put("ten.bin", "0123456789");
  auto path = Path(remote);
  Text three(u"abc"), four(u"WXYZ");
  ASSERT_EQ(s().Run([&] { return s()->AppendData(three.Bstr(), **path); }), 0);
  EXPECT_EQ(ReadLocal(remote), "0123456789abc");
  // The position is given as low and high halves. Four characters at 4 replace 4567 and leave the
  // length at 13.
  ASSERT_EQ(s().Run([&] { return s()->PutDataAt(four.Bstr(), **path, 4, 0); }), 0);
  EXPECT_EQ(ReadLocal(remote), "0123WXYZ89abc");
  // Resume conflicts with the methods that choose their own position. They refuse at the call with
  // 30043, so the code is taken from the HRESULT without Run.
  s()->put_Resume(VARIANT_TRUE);
  EXPECT_EQ(SftpSession::CodeOf(s()->AppendData(three.Bstr(), **path)), 30043);
  EXPECT_EQ(SftpSession::CodeOf(s()->PutDataAt(three.Bstr(), **path, 0, 0)), 30043);
  EXPECT_EQ(SftpSession::CodeOf(s()->GetDataAt(**path, 0, 0, 5)), 30043);
  s()->put_Resume(VARIANT_FALSE);
  // Resume is off again, so it is the length of 0 that is refused here.
  EXPECT_EQ(SftpSession::CodeOf(s()->GetDataAt(**path, 0, 0, 0)), 30044);
  EXPECT_TRUE(temporary_.Entries().empty());
}

TEST_P(DataTransfers, GetDataReadsTextUpToTheFirstZero) {
  // The length 12 is passed because the literal holds a zero: 6 + 1 + 5 bytes. Without it the
  // string would end at "before".
  auto path = Path(Put("zero.bin", std::string("before\0after", 12)));
  ASSERT_EQ(s().Run([&] { return s()->GetData(**path); }), 0) << s().ErrorText();
  EXPECT_EQ(s().ListItem(), "before");
  EXPECT_TRUE(temporary_.Entries().empty());
}

TEST_P(DataTransfers, LongTextRoundTripsWholeCharacters) {
  // Multi-byte characters straddle every 16 KiB piece of the temporary file.
  std::u16string text;
  while (text.size() < 40000) text += u"a\u00e4\u20ac\U0001F600 ";
  // Each repeat is 11 bytes in UTF-8 with characters of 1 to 4 bytes. 16384 = 1489 * 11 + 5, so
  // the first piece ends inside the three-byte euro sign.
  Text data(text);
  auto path = Path(Remote("utf8.txt"));
  ASSERT_EQ(s().Run([&] { return s()->PutData(data.Bstr(), **path); }), 0);
  ASSERT_EQ(s().Run([&] { return s()->GetData(**path); }), 0);
  BSTR back = nullptr;
  s()->get_ListItem(&back);
  // Compared as UTF-16 without conversion. EXPECT_TRUE keeps a mismatch from printing both long
  // texts.
  EXPECT_TRUE(BstrView(back) == text);
  SysFreeString(back);
}

TEST_P(DataTransfers, RangesAreCutToTheFile) {
  std::string contents;
  for (int i = 0; i < 120; ++i) contents += static_cast<char>('A' + i % 26);
  auto path = Path(Put("120.bin", contents));
  // Asks for 50 bytes at 100 in a file of 120, so only the last 20 come back.
  ASSERT_EQ(s().Run([&] { return s()->GetDataAt(**path, 100, 0, 50); }), 0) << s().ErrorText();
  EXPECT_EQ(s().ListItem(), contents.substr(100));
  ASSERT_EQ(s().Run([&] { return s()->GetDataAt(**path, 100, 0, 10); }), 0);
  EXPECT_EQ(s().ListItem(), contents.substr(100, 10));

  std::string big = RandomBytes(5000, 21);
  auto bigPath = Path(Put("5000.bin", big));
  std::string local = LocalDir().Path(tag_ + "tail.bin");
  auto localPath = Path(local);
  // A length of -1 means up to the end of the file, here 4000 bytes.
  ASSERT_EQ(s().Run([&] { return s()->GetFileAt(**localPath, **bigPath, 1000, 0, -1); }), 0);
  EXPECT_EQ(ReadLocal(local), big.substr(1000));
}

TEST_P(DataTransfers, PositionsBeyondFourGiB) {
  constexpr off_t kAt = (5LL << 30) + 10;  // RemotePosHi 1, RemotePosLo 1 GiB + 10
  // The low half is 1073741834, which fits a signed LONG, and so do the sums with 50 and 60 below.
  constexpr LONG kLow = static_cast<LONG>(kAt & 0xFFFFFFFF);
  std::string remote = Put("sparse.bin", "");
  ASSERT_EQ(truncate(remote.c_str(), kAt + 100), 0);
  WriteAt(remote, kAt, "marker");
  auto path = Path(remote);
  ASSERT_EQ(s().Run([&] { return s()->GetDataAt(**path, kLow, 1, 6); }), 0) << s().ErrorText();
  EXPECT_EQ(s().ListItem(), "marker");

  std::string local = LocalDir().Path(tag_ + "range.bin");
  auto localPath = Path(local);
  ASSERT_EQ(s().Run([&] { return s()->GetFileAt(**localPath, **path, kLow, 1, -1); }), 0);
  // The file ends 100 bytes after kAt: the 6 of the marker, then 94 zeros from the hole.
  EXPECT_EQ(ReadLocal(local), "marker" + std::string(94, '\0'));

  WriteLocal(local, "FILE");
  ASSERT_EQ(s().Run([&] { return s()->PutFileAt(**localPath, **path, kLow + 50, 1); }), 0);
  Text data(u"DATA");
  ASSERT_EQ(s().Run([&] { return s()->PutDataAt(data.Bstr(), **path, kLow + 60, 1); }), 0);
  EXPECT_EQ(ReadAt(remote, kAt, 6), "marker");
  EXPECT_EQ(ReadAt(remote, kAt + 50, 4), "FILE");
  EXPECT_EQ(ReadAt(remote, kAt + 60, 4), "DATA");
  struct stat info {};
  ASSERT_EQ(stat(remote.c_str(), &info), 0);
  // Both uploads lie inside the last 100 bytes, at 50 to 53 and 60 to 63, so the file must not
  // grow or be cut.
  EXPECT_EQ(info.st_size, kAt + 100);
  unlink(remote.c_str());
}

TEST_P(DataTransfers, StringUploadToAFolderIsRefused) {
  std::string dir = s().sshd().MakeRootDir(tag_ + "folder");
  Text data(u"x");
  auto path = Path(dir);
  EXPECT_EQ(s().Run([&] { return s()->PutData(data.Bstr(), **path); }), 30020);
  EXPECT_EQ(s().ErrorText(), "Server cannot write to a given path.");
  // The other string forms refuse the folder the same way.
  EXPECT_EQ(s().Run([&] { return s()->AppendData(data.Bstr(), **path); }), 30020);
  EXPECT_EQ(s().Run([&] { return s()->PutDataAt(data.Bstr(), **path, 0, 0); }), 30020);
  std::vector<std::string> inside;
  DIR* folder = opendir(dir.c_str());
  while (dirent* entry = readdir(folder)) {
    // Skips "." and "..", and with them other names that start with a dot.
    if (entry->d_name[0] != '.') inside.push_back(entry->d_name);
  }
  closedir(folder);
  EXPECT_TRUE(inside.empty());
}

// A download into a string keeps its bytes in a file without a name while it runs; a failed
// one gives the file up at once, and the next call starts afresh.
TEST_P(DataTransfers, StringDownloadFileIsNamelessAndDroppedOnFailure) {
  std::string contents = RandomBytes(300000, 7);
  // Maps the random bytes to the letters a to z. A zero byte would end the text early, and bytes
  // above 127 would not come back one for one.
  for (char& c : contents) c = static_cast<char>('a' + (static_cast<unsigned char>(c) % 26));
  auto big = Path(Put("big.txt", contents));
  auto previous = s().sink.onEvent;
  nlink_t seenLinks = 99;
  off_t seenSize = 0;
  s().sink.onEvent = [&](DISPID id, DISPPARAMS* params) {
    if (previous) previous(id, params);
    struct stat info {};
    const std::string& path = s().com.Inside().Sftp().TemporaryPath();
    if (id == DISPID_EVENT_Progress && stat(path.c_str(), &info) == 0) {
      seenLinks = info.st_nlink;
      // Keeps the largest size seen, which proves that the data really passed through this file.
      seenSize = std::max(seenSize, info.st_size);
      EXPECT_TRUE(temporary_.Entries().empty());
    }
  };
  ASSERT_EQ(s().Run([&] { return s()->GetData(**big); }), 0) << s().ErrorText();
  s().sink.onEvent = previous;
  EXPECT_EQ(s().ListItem(), contents);
  EXPECT_EQ(seenLinks, 0u);
  EXPECT_GT(seenSize, 0);

  auto absent = Path(Remote("absent.bin"));
  EXPECT_EQ(s().Run([&] { return s()->GetData(**absent); }), 30018);
  // An empty path right after the failure shows that the file was given up before any next call.
  EXPECT_EQ(s().com.Inside().Sftp().TemporaryPath(), "");
  EXPECT_TRUE(temporary_.Entries().empty());
  auto present = Path(Put("present.bin", "here"));
  ASSERT_EQ(s().Run([&] { return s()->GetData(**present); }), 0);
  EXPECT_EQ(s().ListItem(), "here");
  EXPECT_EQ(s().com.Inside().Sftp().TemporaryPath(), "");

  // No temporary folder: the string methods fail at the call and send nothing.
  const std::string folder = getenv("TMPDIR");
  // Names a folder that does not exist, so no temporary file can be created. folder is a string of
  // its own, since setenv may invalidate what getenv returned.
  setenv("TMPDIR", (folder + "/missing").c_str(), 1);
  Text data(u"x");
  EXPECT_EQ(SftpSession::CodeOf(s()->GetData(**present)), 30032);
  EXPECT_EQ(SftpSession::CodeOf(s()->PutData(data.Bstr(), **present)), 30032);
  setenv("TMPDIR", folder.c_str(), 1);
  // The unchanged contents show that the refused PutData did not touch the remote file.
  EXPECT_EQ(ReadLocal(s().sshd().RootPath(tag_ + "present.bin")), "here");
}

INSTANTIATE_TEST_SUITE_P(Modes, DataTransfers, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Blocking" : "NonBlocking"; });

}  // namespace
}  // namespace bvk::test
