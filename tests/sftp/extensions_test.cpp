// The extension members of IbvkSFTPCom2 against OpenSSH's sftp-server (which announces them
// all but check-file) and against paramiko, which announces check-file and whatever a test
// adds, answering those with scripted replies: each member's main path, the server's refusal,
// the server not offering it (nothing sent) and replies that are short, too long or wrong.
#include <pwd.h>
#include <sys/statvfs.h>

#include "sftp/sftp_extensions.h"
#include "sftp/sftp_time.h"
#include "tests/sftp/sftp_session.h"
#include "tests/support/peer_scripted.h"

namespace bvk::test {
namespace {

// The returned reference points into `client`, so the client must outlive it. The tests reach the
// extension members through here, while the older members go through `com->`.
IbvkSFTPCom2& Second(Client& client) { return client.com.Inside(); }

// Takes the getter as a member pointer, so one helper serves each BSTR property of the second
// interface. A getter that fails is reported as a test failure here, not at the caller.
std::string Bstr(HRESULT (IbvkSFTPCom2::*getter)(BSTR*), Client& client) {
  BSTR value = nullptr;
  EXPECT_EQ((Second(client).*getter)(&value), S_OK);
  return Take(value);
}

// The digest of `bytes` with an OpenSSL digest name, as hex.
std::string HexDigest(const char* name, std::string_view bytes) {
  // EVP_MAX_MD_SIZE is the largest digest OpenSSL produces, and EVP_Digest sets `length` to the
  // bytes really used: 16 for MD5, 20 for SHA1.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_get_digestbyname(name), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first and in lower case, so the byte 0xAF becomes "af". The results are compared
    // as text with what the client reports, so the letter case matters.
    out += "0123456789abcdef"[digest[i] >> 4];
    out += "0123456789abcdef"[digest[i] & 15];
  }
  return out;
}

// Each test runs twice, with the parameter true for blocking calls and false for non-blocking
// ones, and expects the same codes both ways. Every test gets its own session, so options such as
// put_VerifyTransfers do not carry over, but the sshd is shared and its files stay, which is why
// names carry a prefix.
class OpenSshExtensions : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    session_ = std::make_unique<SftpSession>(SharedSshd(true));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use the
    // session without checking it again.
    ASSERT_TRUE(session_->connected());
    session_->SetBlocking(GetParam());
    prefix_ = std::string(GetParam() ? "xb-" : "xn-") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterised test's name contains a slash, as in "LinksAreMadeAndRead/Blocking". Left in,
    // it would turn the prefix into a folder that does not exist; replaced, the prefix is
    // "xb-LinksAreMadeAndRead_Blocking".
    for (char& c : prefix_) {
      if (c == '/') c = '_';
    }
  }
  SftpSession& s() { return *session_; }
  IbvkSFTPCom2& two() { return Second(s()); }
  // Builds the path without creating anything. The same string serves as the remote name and as a
  // local one, because the tests look at the server's files directly with stat, readlink and
  // ReadLocal.
  std::string Remote(const std::string& name) { return s().sshd().RootPath(prefix_ + name); }
  std::string Write(const std::string& name, std::string_view bytes) {
    return s().sshd().WriteRootFile(prefix_ + name, bytes);
  }

  std::unique_ptr<SftpSession> session_;
  std::string prefix_;
};

TEST_P(OpenSshExtensions, VersionPairsAreReadable) {
  // The pairs are looked up as substrings of one text, so their order and further extensions of a
  // newer server make no difference.
  std::string pairs = Bstr(&IbvkSFTPCom2::get_ServerExtensions, s());
  for (const char* expected :
       {"posix-rename@openssh.com=1", "statvfs@openssh.com=2", "fstatvfs@openssh.com=2",
        "hardlink@openssh.com=1", "fsync@openssh.com=1", "lsetstat@openssh.com=1",
        "limits@openssh.com=1", "expand-path@openssh.com=1", "copy-data=1", "home-directory=1",
        "users-groups-by-id@openssh.com=1"}) {
    EXPECT_NE(pairs.find(expected), std::string::npos) << expected << " in " << pairs;
  }
}

TEST_P(OpenSshExtensions, LinksAreMadeAndRead) {
  std::string target = Write("target", "linked");
  std::string link = Remote("symlink");
  Text linkText(AnsiToWide(link)), targetText(AnsiToWide(target));
  // The server's identification decides the order of the two paths: the link must point at
  // the target, not the other way round.
  ASSERT_EQ(s().Run([&] { return two().CreateSymlink(linkText.Bstr(), targetText.Bstr()); }), 0)
      << s().ErrorText();
  // readlink does not terminate what it writes. The zeroed buffer and the size less one leave a
  // null byte at the end for the std::string below.
  char buffer[4096] = {};
  ASSERT_GT(readlink(link.c_str(), buffer, sizeof(buffer) - 1), 0);
  EXPECT_EQ(std::string(buffer), target);
  auto linkPath = Path(link);
  EXPECT_EQ(s().Run([&] { return two().ReadLink(**linkPath); }), 0);
  // ReadLink returns just a status; the path it read is fetched from ListItem afterwards, as with
  // the other members here that answer with text.
  EXPECT_EQ(s().ListItem(), target);

  std::string hard = Remote("hardlink");
  Text hardText(AnsiToWide(hard));
  // The new name comes first and the existing file second, the same order as CreateSymlink.
  ASSERT_EQ(s().Run([&] { return two().CreateHardLink(hardText.Bstr(), targetText.Bstr()); }), 0);
  struct stat a {
  }, b{};
  ASSERT_EQ(stat(target.c_str(), &a), 0);
  ASSERT_EQ(stat(hard.c_str(), &b), 0);
  // An equal inode number shows a second name for the same file; a copy with the same contents
  // would have its own.
  EXPECT_EQ(a.st_ino, b.st_ino);
  // A link of the same name is refused by the server, and so is reading a file as a link.
  EXPECT_EQ(s().Run([&] { return two().CreateHardLink(hardText.Bstr(), targetText.Bstr()); }),
            30018);
  auto targetPath = Path(target);
  EXPECT_EQ(s().Run([&] { return two().ReadLink(**targetPath); }), 30018);
}

TEST_P(OpenSshExtensions, PosixRenameReplacesWhatRenameRefuses) {
  std::string from = Write("from", "new contents");
  std::string to = Write("to", "old contents");
  Text fromText(AnsiToWide(from)), toText(AnsiToWide(to));
  auto fromPath = Path(from);
  // Rename takes the new name first and the existing path second, the reverse of PosixRename on
  // the next call. Since the target exists the server refuses, and both files must still be intact
  // for the step after.
  EXPECT_EQ(s().Run([&] { return s()->Rename(toText.Bstr(), **fromPath); }), 30018);
  EXPECT_EQ(s().Run([&] { return two().PosixRename(fromText.Bstr(), toText.Bstr()); }), 0)
      << s().ErrorText();
  EXPECT_EQ(ReadLocal(to), "new contents");
  EXPECT_FALSE(LocalExists(from));
  // The first call moved `from` away, so repeating it fails for a missing source: 30018 is the
  // client's code for a refusal, and ServerErrorCode holds the server's own status, 2 for no such
  // file.
  EXPECT_EQ(s().Run([&] { return two().PosixRename(fromText.Bstr(), toText.Bstr()); }), 30018);
  EXPECT_EQ(s().ServerErrorCode(), 2);
}

TEST_P(OpenSshExtensions, FileSystemFiguresMatchTheLocalOnes) {
  std::string file = Write("statvfs", "x");
  auto path = Path(file);
  ASSERT_EQ(s().Run([&] { return two().StatVfs(**path); }), 0) << s().ErrorText();
  FileSystemStats stats;
  ASSERT_TRUE(ParseFileSystemStatsText(s().ListItem(), stats)) << s().ListItem();
  struct statvfs local {};
  ASSERT_EQ(statvfs(file.c_str(), &local), 0);
  // Block size, total blocks and name length stay put between the two calls. The free counts can
  // move while other processes write, so comparing them would make the test unsteady.
  EXPECT_EQ(stats.blockSize, local.f_bsize);
  EXPECT_EQ(stats.blocks, local.f_blocks);
  EXPECT_EQ(stats.nameMax, local.f_namemax);

  // The same through the raw file's handle, and its fsync; both need RemoteOpen first.
  EXPECT_EQ(s().Run([&] { return two().RemoteStatVfs(); }), 30046);
  EXPECT_EQ(s().Run([&] { return two().RemoteSync(); }), 30046);
  Text rawName(AnsiToWide(file));
  ASSERT_EQ(s().Run([&] {
    // Combining two enumerators with | gives an integer, which C++ does not convert back to the
    // enum by itself, hence the cast.
    return s()->RemoteOpen(rawName.Bstr(), static_cast<RemotePermissions>(PermRead | PermWrite));
  }),
            0);
  ASSERT_EQ(s().Run([&] { return two().RemoteStatVfs(); }), 0) << s().ErrorText();
  FileSystemStats byHandle;
  ASSERT_TRUE(ParseFileSystemStatsText(s().ListItem(), byHandle));
  // The same file system id by handle and by path shows that both requests looked at the same file
  // system.
  EXPECT_EQ(byHandle.fileSystemId, stats.fileSystemId);
  EXPECT_EQ(s().Run([&] { return two().RemoteSync(); }), 0) << s().ErrorText();
  EXPECT_EQ(s().Run([&] { return s()->RemoteClose(); }), 0);

  auto missing = Path(Remote("missing/deeper"));
  EXPECT_EQ(s().Run([&] { return two().StatVfs(**missing); }), 30018);
  EXPECT_EQ(s().ServerErrorCode(), 2);
}

TEST_P(OpenSshExtensions, LinkAttributesLeaveTheTargetAlone) {
  std::string target = Write("attr-target", "t");
  std::string link = Remote("attr-link");
  // Made by the server, so that the link is the test account's own.
  Text linkText(AnsiToWide(link)), targetText(AnsiToWide(target));
  ASSERT_EQ(s().Run([&] { return two().CreateSymlink(linkText.Bstr(), targetText.Bstr()); }), 0);
  struct stat before {};
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  auto path = Path(link);
  // A moment in September 2001, far from the time of the files just written, so a change to either
  // the link or its target is plain to see.
  DATE date = UnixTimeToDate(1'000'000'000, ZoneUTC, s().com.Inside().TimeZone());
  VARIANT when;
  VariantInit(&when);
  when.vt = VT_DATE;
  when.date = date;
  ASSERT_EQ(s().Run([&] {
    // Arguments passed as Missing() are left out of the request, so only the two times are to
    // change.
    return two().SetLinkAttributes(**path, Missing(), Missing(), Missing(), Missing(), when, when);
  }),
            0)
      << s().ErrorText();
  struct stat linkInfo {
  }, after{};
  // lstat describes the link itself while stat follows it. Both are needed: one shows that the
  // link changed, the other that its target did not.
  ASSERT_EQ(lstat(link.c_str(), &linkInfo), 0);
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_NE(linkInfo.st_mtime, before.st_mtime);
}

TEST_P(OpenSshExtensions, TildePathsAndOwnerNames) {
  const TestAccount& account = EnsureTestAccount();
  // OpenSSH's sftp-server takes "~" for the folder it started in, and "~user" for that user's
  // home.
  std::string start = s().sshd().RootPath("");
  // RootPath("") ends in a slash, which the server's expanded path does not have, so it is dropped
  // before the comparison.
  start.pop_back();
  Write("tilde", "t");
  struct Case {
    const char* path;
    // "~" and "~/" must give the same answer, without a trailing slash, while "~root" needs a
    // lookup of another account's home.
    std::string expected;
  } cases[] = {{"~", start}, {"~/", start}, {"~root", "/root"}};
  std::string named = "~/" + prefix_ + "tilde";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto path = Path(c.path);
    ASSERT_EQ(s().Run([&] { return two().ExpandPath(**path); }), 0) << s().ErrorText();
    EXPECT_EQ(s().ListItem(), c.expected);
  }
  auto namedPath = Path(named);
  ASSERT_EQ(s().Run([&] { return two().ExpandPath(**namedPath); }), 0) << s().ErrorText();
  // The tilde path is relative to the start folder, so "~/" plus the prefixed name must come back
  // as the absolute path of the file written above.
  EXPECT_EQ(s().ListItem(), Remote("tilde"));
  auto nobody = Path("~no-such-user-here");
  EXPECT_EQ(s().Run([&] { return two().ExpandPath(**nobody); }), 30018);

  // 4000000000 does not fit a signed 32-bit integer but does fit an unsigned one, so the list also
  // shows that large ids pass through. No account is expected to have it.
  Text uids(AnsiToWide("0," + std::to_string(account.uid) + ",4000000000"));
  Text gids(u"0");
  ASSERT_EQ(s().Run([&] { return two().OwnerNames(uids.Bstr(), gids.Bstr()); }), 0)
      << s().ErrorText();
  // An id without a name is left out.
  EXPECT_EQ(s().ListItem(),
            "u0=root,u" + std::to_string(account.uid) + "=" + account.name + ",g0=root");
  // A list with something other than a number in it is an argument error, 380, as opposed to 30018
  // for a refusal by the server.
  Text notIds(u"1,x");
  EXPECT_EQ(s().Run([&] { return two().OwnerNames(notIds.Bstr(), gids.Bstr()); }), 380);
}

TEST_P(OpenSshExtensions, ServerSideCopy) {
  std::string bytes = RandomBytes(300'000, 23);
  std::string source = Write("copy-source", bytes);
  // The target starts 100,000 bytes longer than the source. If the copy did not cut the old
  // contents, a tail of 'x' would remain and the comparison below would fail.
  std::string target = Write("copy-target", std::string(400'000, 'x'));
  Text sourceText(AnsiToWide(source)), targetText(AnsiToWide(target));
  ASSERT_EQ(s().Run([&] { return two().RemoteCopy(sourceText.Bstr(), targetText.Bstr()); }), 0)
      << s().ErrorText();
  EXPECT_EQ(ReadLocal(target), bytes);
  // A source that is not there: the open fails, nothing is left open.
  Text missing(AnsiToWide(Remote("missing")));
  EXPECT_EQ(s().Run([&] { return two().RemoteCopy(missing.Bstr(), targetText.Bstr()); }), 30018);
  EXPECT_EQ(s().ServerErrorCode(), 2);
  // The failed copy must leave the target as it was, so a missing source has to be noticed before
  // the target is emptied.
  EXPECT_EQ(ReadLocal(target), bytes);
}

TEST_P(OpenSshExtensions, SyncedUploadAndWhatThisServerLacks) {
  std::string local = LocalDir().Path(prefix_ + "-up");
  WriteLocal(local, RandomBytes(100'000, 5));
  auto localPath = Path(local);
  auto remote = Path(Remote("synced"));
  // The option changes what PutFile counts as done: the upload also needs an fsync the server
  // accepts. RefusedSyncFailsTheUpload covers the refusal.
  two().put_SyncUploads(VARIANT_TRUE);
  EXPECT_EQ(s().Run([&] { return s()->PutFile(**localPath, **remote); }), 0) << s().ErrorText();
  EXPECT_EQ(ReadLocal(Remote("synced")), ReadLocal(local));

  // OpenSSH hashes nothing: RemoteHash and a verified transfer fail before anything is sent.
  EXPECT_EQ(s().Run([&] { return two().RemoteHash(**remote, Missing(), Missing()); }), 30095);
  EXPECT_EQ(s().ErrorText(), "The server does not offer check-file-name.");
  two().put_VerifyTransfers(VARIANT_TRUE);
  auto other = Path(Remote("never"));
  EXPECT_EQ(s().Run([&] { return s()->PutFile(**localPath, **other); }), 30095);
  // The missing hash must be noticed before the remote file is opened; otherwise an upload that
  // cannot be verified would leave a file behind.
  EXPECT_FALSE(LocalExists(Remote("never")));
  // An extension that is not offered fails the method alone, and the session stays usable.
  EXPECT_EQ(s().com.State(), Connected);
}

INSTANTIATE_TEST_SUITE_P(Modes, OpenSshExtensions, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Blocking" : "NonBlocking"; });

// ---------------------------------------------------------------------------------------------
// paramiko: check-file for real, and every other reply as a test writes it
// ---------------------------------------------------------------------------------------------

class ScriptedExtensions : public Client {
 public:
  // Connects at once with the peer's login. GoogleTest's fatal assertions cannot be used in a
  // constructor, so a failure is noted with EXPECT and kept in connected_, and each test asserts
  // connected() before going on. Blocking mode lets the tests read a method's result straight from
  // its HRESULT. The events of connecting are dropped so that the sink starts empty.
  explicit ScriptedExtensions(ScriptedPeer& peer) {
    Apply({.login = peer.login(), .password = peer.password()});
    connected_ = ConnectBlocking(peer.port()) == S_OK;
    EXPECT_TRUE(connected_) << peer.log();
    com->put_Blocking(VARIANT_TRUE);
    sink.events.clear();
  }
  bool connected() const { return connected_; }
  int Code(HRESULT hr) { return SftpSession::CodeOf(hr); }
  std::string ListItem() { return com.Get(&IbvkSFTPCom::get_ListItem); }
  std::string ErrorText() { return com.Inside().ErrorTextValue(); }

 private:
  bool connected_ = false;
};

// EXTENDED requests the peer saw.
size_t ExtendedRequests(const ScriptedPeer& peer) {
  // The peer logs one line for each request, starting with its type number; 200 is
  // SSH_FXP_EXTENDED. Comparing two counts shows whether a call sent an extended request at all.
  size_t count = 0;
  for (const std::string& line : peer.Events("sftp")) count += line.starts_with("200") ? 1 : 0;
  return count;
}

TEST(ScriptedExtensionsTest, ServerHashAndVerifiedTransfers) {
  ParamikoPeer peer;
  ASSERT_TRUE(peer.Start());
  std::string bytes = RandomBytes(70'000, 9);
  {
    // The inner block ends this session before the next one connects to the same peer.
    ScriptedExtensions probe(peer);
    EXPECT_EQ(Bstr(&IbvkSFTPCom2::get_ServerExtensions, probe), "check-file=md5,sha1");
  }
  WriteLocal(peer.RootPath("hashed.bin"), bytes);
  ScriptedExtensions s(peer);
  ASSERT_TRUE(s.connected());
  IbvkSFTPCom2& two = Second(s);
  auto remote = Path("/hashed.bin");
  // paramiko answers the older check-file on a handle, with md5 or sha1 only.
  ASSERT_EQ(s.Code(two.RemoteHash(**remote, Missing(), Missing())), 0) << s.ErrorText();
  EXPECT_EQ(s.ListItem(), "sha1:" + HexDigest("SHA1", bytes));
  Text md5(u"md5");
  ASSERT_EQ(s.Code(two.RemoteHash(**remote, *md5, Long(32768))), 0);
  // With blocks of 32768 bytes, the 70,000 bytes make three digests: two full blocks and a last
  // one of 70,000 - 65,536 = 4,464 bytes. They come back in file order, with the algorithm named
  // once in front.
  std::string blocks = "md5:" + HexDigest("MD5", bytes.substr(0, 32768)) + "," +
                       HexDigest("MD5", bytes.substr(32768, 32768)) + "," +
                       HexDigest("MD5", bytes.substr(65536));
  EXPECT_EQ(s.ListItem(), blocks);
  Text unknown(u"sha3");
  // Two different failures: "sha3" is not a name the client accepts, so it is an argument error,
  // while "sha512" below is accepted and then refused by the server with 30018.
  EXPECT_EQ(s.Code(two.RemoteHash(**remote, *unknown, Missing())), 380);
  Text notServed(u"sha512");
  EXPECT_EQ(s.Code(two.RemoteHash(**remote, *notServed, Missing())), 30018);

  two.put_VerifyTransfers(VARIANT_TRUE);
  std::string local = LocalDir().Path("verified-down");
  auto localPath = Path(local);
  // With verification on, a result of 0 means that the digests matched as well, since a wrong
  // digest ends the transfer with 30096, as WrongHashFailsTheTransfer shows.
  EXPECT_EQ(s.Code(s.com->GetFile(**localPath, **remote)), 0) << s.ErrorText();
  EXPECT_EQ(ReadLocal(local), bytes);
  auto uploaded = Path("/verified-up.bin");
  EXPECT_EQ(s.Code(s.com->PutFile(**localPath, **uploaded)), 0) << s.ErrorText();
  EXPECT_EQ(ReadLocal(peer.RootPath("verified-up.bin")), bytes);

  // Nothing else is announced: nothing is sent for them.
  size_t before = ExtendedRequests(peer);
  Text a(u"/a"), b(u"/b");
  EXPECT_EQ(s.Code(two.PosixRename(a.Bstr(), b.Bstr())), 30095);
  EXPECT_EQ(s.ErrorText(), "The server does not offer posix-rename@openssh.com.");
  EXPECT_EQ(s.Code(two.StatVfs(**remote)), 30095);
  EXPECT_EQ(s.Code(two.RemoteCopy(a.Bstr(), b.Bstr())), 30095);
  auto home = Path("~");
  EXPECT_EQ(s.Code(two.ExpandPath(**home)), 30095);
  EXPECT_EQ(s.Code(two.SetLinkAttributes(**remote, Missing(), Missing(), Missing(), Long(0644),
                                         Missing(), Missing())),
            30095);
  two.put_SyncUploads(VARIANT_TRUE);
  // Verification is still on and check-file is offered, so the 30095 here comes from the missing
  // fsync.
  EXPECT_EQ(s.Code(s.com->PutFile(**localPath, **uploaded)), 30095);
  EXPECT_EQ(ExtendedRequests(peer), before);
}

// "check-file", the algorithm, then `digest` as the reply body's hex.
std::string HashReplyHex(const std::string& algorithm, const std::string& digestHex) {
  // Writes an SFTP string as hex: a four-byte big-endian length, then the bytes. "sha1" becomes
  // "00000004" followed by "73686131". The digest is appended by the caller without a length, as
  // the reply format has it.
  auto string = [](const std::string& text) {
    char length[9];
    snprintf(length, sizeof(length), "%08zx", text.size());
    std::string hex = length;
    // The unsigned type matters: a signed char of 0x80 would be widened to ffffff80, and the
    // three-byte buffer would keep just "ff" of it.
    for (unsigned char c : text) {
      char two[3];
      snprintf(two, sizeof(two), "%02x", c);
      hex += two;
    }
    return hex;
  };
  return string("check-file") + string(algorithm) + digestHex;
}

TEST(ScriptedExtensionsTest, WrongHashFailsTheTransfer) {
  std::string bytes = RandomBytes(5000, 3);
  // A well-formed SHA1 of different data, so the reply parses correctly and fails at the
  // comparison alone.
  std::string wrong = HexDigest("SHA1", bytes + "x");
  // 30096 stands for a digest that was read but does not match, 30011 for a reply that cannot be
  // accepted as an answer. The short digest has 20 hex digits, 10 bytes of the 20 that SHA1 needs;
  // the doubled one has 40 bytes. The sha384 digest has the right length, 48 bytes, for an
  // algorithm that was not requested. A reply that starts directly with "sha1", without
  // "check-file" in front, still reaches the comparison. In the last case the digest stands where
  // the algorithm's name belongs.
  struct Case {
    const char* name;
    std::string body;
    int code;
  } cases[] = {
      {"WrongDigest", HashReplyHex("sha1", wrong), 30096},
      {"ShortDigest", HashReplyHex("sha1", wrong.substr(0, 20)), 30011},
      {"TwoDigestsForOneHash", HashReplyHex("sha1", wrong + wrong), 30011},
      {"AlgorithmNotAsked", HashReplyHex("sha384", std::string(96, 'a')), 30011},
      {"WrongDigestWithoutTag", "0000000473686131" + wrong, 30096},
      {"NoAlgorithm", "0000000a636865636b2d66696c65" + wrong, 30011},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParamikoPeer peer;
    // The first EXTENDED of the session is the check-file after the download.
    ASSERT_TRUE(peer.Start(
        {.replies = {
             {.op = "200", .action = "reply", .type = 201, .bodyHex = c.body, .count = 1}}}));
    WriteLocal(peer.RootPath("file.bin"), bytes);
    ScriptedExtensions s(peer);
    ASSERT_TRUE(s.connected());
    Second(s).put_VerifyTransfers(VARIANT_TRUE);
    std::string local = LocalDir().Path(std::string("wrong-hash-") + c.name);
    auto localPath = Path(local);
    auto remote = Path("/file.bin");
    EXPECT_EQ(s.Code(s.com->GetFile(**localPath, **remote)), c.code) << s.ErrorText();
    // A failed verification ends the method but must not end the connection.
    EXPECT_EQ(s.com.State(), Connected);
    // The handle the check-file opened was closed: the connection goes on.
    Second(s).put_VerifyTransfers(VARIANT_FALSE);
    EXPECT_EQ(s.Code(s.com->GetFile(**localPath, **remote)), 0) << s.ErrorText();
  }
}

TEST(ScriptedExtensionsTest, HostileAndRefusedExtendedReplies) {
  // A statvfs reply is eleven 64-bit numbers, each 16 hex digits, 88 bytes in total. The short
  // case drops one number and leaves 80 bytes; the oversized one adds a single byte.
  const std::string stats11(11 * 16, '0');
  // Each rule replaces one answer to the statvfs request. A status of success is an error too,
  // because the request asks for figures and a bare OK carries none. The raw packet holds the type
  // byte 201 and nothing else, not even a request id. Only the explicit refusal counts as the
  // server's own answer and gives 30018.
  struct Case {
    const char* name;
    SftpReplyRule rule;
    int code;
  } cases[] = {
      {"ShortStatvfs",
       {.op = "200", .action = "reply", .type = 201, .bodyHex = stats11.substr(16)},
       30011},
      {"OversizedStatvfs",
       {.op = "200", .action = "reply", .type = 201, .bodyHex = stats11 + "00"},
       30011},
      {"EmptyExtendedReply", {.op = "200", .action = "raw", .rawHex = "00000001c9"}, 30011},
      {"StatusOkForStatvfs", {.op = "200", .action = "status", .code = 0}, 30011},
      {"HandleForStatvfs",
       {.op = "200", .action = "reply", .type = 102, .bodyHex = "0000000161"},
       30011},
      {"Refused", {.op = "200", .action = "status", .code = 8, .text = "no"}, 30018},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParamikoPeer peer;
    SftpReplyRule rule = c.rule;
    // The rule must apply once, so that the second StatVfs below gets past it to paramiko.
    rule.count = 1;
    // The extension has to be announced, or the client would return 30095 without sending the
    // request and the scripted reply would not be used.
    ASSERT_TRUE(peer.Start({.replies = {rule}, .extensions = {{"statvfs@openssh.com", "2"}}}));
    ScriptedExtensions s(peer);
    ASSERT_TRUE(s.connected());
    auto path = Path("/");
    EXPECT_EQ(s.Code(Second(s).StatVfs(**path)), c.code) << s.ErrorText();
    EXPECT_EQ(s.com.State(), Connected);
    // paramiko itself refuses statvfs: the next one reaches it and is refused as unsupported.
    EXPECT_EQ(s.Code(Second(s).StatVfs(**path)), 30018);
    auto dot = Path(".");
    // An ordinary request that succeeds shows that replies are still matched to their requests
    // after the bad one.
    EXPECT_EQ(s.Code(s.com->RealPath(**dot)), 0);
  }
  // The same request well answered, the reply a real server would give.
  std::string answer;
  // Each field gets its own value, 1 to 11, as a big-endian 64-bit number. Two fields read in the
  // wrong order would therefore show up in the text compared below.
  for (int i = 1; i <= 11; ++i) {
    char field[17];
    snprintf(field, sizeof(field), "%016x", i);
    answer += field;
  }
  ParamikoPeer peer;
  ASSERT_TRUE(
      peer.Start({.replies = {{.op = "200", .action = "reply", .type = 201, .bodyHex = answer}},
                  .extensions = {{"statvfs@openssh.com", "2"}}}));
  ScriptedExtensions s(peer);
  ASSERT_TRUE(s.connected());
  auto path = Path("/");
  ASSERT_EQ(s.Code(Second(s).StatVfs(**path)), 0);
  EXPECT_EQ(s.ListItem(),
            "bsize=1 frsize=2 blocks=3 bfree=4 bavail=5 files=6 ffree=7 favail=8 fsid=9 flag=10 "
            "namemax=11");
}

}  // namespace
}  // namespace bvk::test

namespace bvk::test {
namespace {

// AsyncSSH reads SYMLINK in the draft's order from a client that is not OpenSSH, paramiko in
// OpenSSH's: the link must point at its target on both.
TEST(ScriptedExtensionsTest, SymlinkOrderOfOtherServers) {
  for (bool asyncssh : {true, false}) {
    SCOPED_TRACE(asyncssh ? "AsyncSSH" : "paramiko");
    AsyncSshPeer async;
    ParamikoPeer paramiko;
    // The two peers have different types, so one branch is cast to the common base to give the
    // conditional a single type. Both objects exist, but just the chosen one is started.
    ScriptedPeer& peer = asyncssh ? static_cast<ScriptedPeer&>(async) : paramiko;
    ASSERT_TRUE(asyncssh ? async.Start() : paramiko.Start());
    WriteLocal(peer.RootPath("target.txt"), "pointed at");
    ScriptedExtensions s(peer);
    ASSERT_TRUE(s.connected());
    // The target is relative and must be stored in the link exactly as given; reading through the
    // link then finds it beside the link in the same folder.
    Text link(u"/link"), target(u"target.txt");
    ASSERT_EQ(s.Code(Second(s).CreateSymlink(link.Bstr(), target.Bstr())), 0) << s.ErrorText();
    char buffer[4096] = {};
    ASSERT_GT(readlink(peer.RootPath("link").c_str(), buffer, sizeof(buffer) - 1), 0);
    EXPECT_EQ(std::string(buffer), "target.txt");
    EXPECT_EQ(ReadLocal(peer.RootPath("link")), "pointed at");
  }
}

TEST(ScriptedExtensionsTest, AsyncSshOffersRenameLinksAndFileSystemFigures) {
  AsyncSshPeer peer;
  ASSERT_TRUE(peer.Start());
  WriteLocal(peer.RootPath("a.txt"), "new");
  WriteLocal(peer.RootPath("b.txt"), "old");
  ScriptedExtensions s(peer);
  ASSERT_TRUE(s.connected());
  IbvkSFTPCom2& two = Second(s);
  Text a(u"/a.txt"), b(u"/b.txt"), hard(u"/hard.txt");
  // The rename replaces b.txt, which exists, and a.txt is gone afterwards. The hard link below is
  // therefore made to b.txt and must show the new contents.
  ASSERT_EQ(s.Code(two.PosixRename(a.Bstr(), b.Bstr())), 0) << s.ErrorText();
  EXPECT_EQ(ReadLocal(peer.RootPath("b.txt")), "new");
  ASSERT_EQ(s.Code(two.CreateHardLink(hard.Bstr(), b.Bstr())), 0) << s.ErrorText();
  EXPECT_EQ(ReadLocal(peer.RootPath("hard.txt")), "new");
  auto root = Path("/");
  ASSERT_EQ(s.Code(two.StatVfs(**root)), 0) << s.ErrorText();
  FileSystemStats stats;
  EXPECT_TRUE(ParseFileSystemStatsText(s.ListItem(), stats)) << s.ListItem();
  EXPECT_GT(stats.nameMax, 0u);
  // What it lacks.
  EXPECT_EQ(s.Code(two.RemoteCopy(b.Bstr(), a.Bstr())), 30095);
  EXPECT_EQ(s.Code(two.RemoteHash(**root, Missing(), Missing())), 30095);
  auto tilde = Path("~");
  EXPECT_EQ(s.Code(two.ExpandPath(**tilde)), 30095);
}

}  // namespace
}  // namespace bvk::test

namespace bvk::test {
namespace {

// A server that announces fsync but refuses it: the upload is not reported as done, its handle
// is closed, and the session goes on.
TEST(ScriptedExtensionsTest, RefusedSyncFailsTheUpload) {
  ParamikoPeer peer;
  ASSERT_TRUE(peer.Start({.extensions = {{"fsync@openssh.com", "1"}}}));
  ScriptedExtensions s(peer);
  ASSERT_TRUE(s.connected());
  std::string local = LocalDir().Path("refused-sync");
  WriteLocal(local, RandomBytes(50'000, 4));
  auto localPath = Path(local);
  auto remote = Path("/synced.bin");
  Second(s).put_SyncUploads(VARIANT_TRUE);
  EXPECT_EQ(s.Code(s.com->PutFile(**localPath, **remote)), 30018) << s.ErrorText();
  EXPECT_EQ(s.com.State(), Connected);
  // paramiko answered OP_UNSUPPORTED for the fsync; a CLOSE follows it (the call does not
  // wait for its answer, so the server may log it a little later).
  std::vector<std::string> requests;
  // Copies the log again on every round until its last line is the CLOSE, for at most five
  // seconds. Reading it once right after PutFile could miss that line.
  EXPECT_TRUE(PumpUntil(
      [&] {
        requests = peer.Events("sftp");
        return !requests.empty() && requests.back().starts_with("close");
      },
      milliseconds(5000)));
  ASSERT_GE(requests.size(), 2u);
  // The request just before the CLOSE must be the EXTENDED one, so nothing was sent between the
  // refused fsync and the closing of the handle.
  EXPECT_TRUE(requests[requests.size() - 2].starts_with("200")) << requests.back();
  Second(s).put_SyncUploads(VARIANT_FALSE);
  // The same upload to the same path works once syncing is off, which shows that the refusal left
  // the session and the remote file usable.
  EXPECT_EQ(s.Code(s.com->PutFile(**localPath, **remote)), 0) << s.ErrorText();
  EXPECT_EQ(ReadLocal(peer.RootPath("synced.bin")), ReadLocal(local));
}

}  // namespace
}  // namespace bvk::test

#include "tests/support/trixie_root.h"

namespace bvk::test {
namespace {

// OpenSSH 10's sftp-server in the Debian 13 root: the same extensions, the same answers.
TEST(TrixieExtensions, OpenSsh10ServesTheExtensions) {
  std::string why;
  std::string root = TrixieRoot(&why);
  // The test depends on a Debian root that a machine may not have. An empty path skips it with the
  // reason instead of failing.
  if (root.empty()) GTEST_SKIP() << why;
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start({.hostKeys = {PeerKeyType::Ed25519},
                          .stockAlgorithms = true,
                          .externalSftpServer = true,
                          .otherRoot = root}));
  Client client;
  client.Apply({.login = sshd.login(), .password = sshd.password()});
  // Set before connecting, since the algorithms are agreed while the connection is being made.
  ASSERT_EQ(client.com.Inside().put_AlgorithmPolicy(algPolicyModernFirst), S_OK);
  ASSERT_EQ(client.ConnectBlocking(sshd.port()), S_OK) << TakeErrorDescription() << sshd.log();
  client.com->put_Blocking(VARIANT_TRUE);
  IbvkSFTPCom2& two = Second(client);
  std::string pairs = Bstr(&IbvkSFTPCom2::get_ServerExtensions, client);
  for (const char* expected : {"posix-rename@openssh.com=1", "copy-data=1", "home-directory=1",
                               "users-groups-by-id@openssh.com=1", "expand-path@openssh.com=1"}) {
    EXPECT_NE(pairs.find(expected), std::string::npos) << expected << " in " << pairs;
  }
  // Blocking mode is on, so the result of each call can be turned into a code directly, without a
  // session wrapper to run it.
  auto code = [](HRESULT hr) { return SftpSession::CodeOf(hr); };
  std::string bytes = RandomBytes(120'000, 10);
  std::string source = sshd.WriteRootFile("t10-source", bytes);
  sshd.WriteRootFile("t10-target", "old");
  Text sourceText(AnsiToWide(source)), targetText(AnsiToWide(sshd.RootPath("t10-target")));
  EXPECT_EQ(code(two.RemoteCopy(sourceText.Bstr(), targetText.Bstr())), 0);
  EXPECT_EQ(ReadLocal(sshd.RootPath("t10-target")), bytes);
  Text linkText(AnsiToWide(sshd.RootPath("t10-link")));
  EXPECT_EQ(code(two.CreateSymlink(linkText.Bstr(), sourceText.Bstr())), 0);
  EXPECT_EQ(ReadLocal(sshd.RootPath("t10-link")), bytes);
  Text movedText(AnsiToWide(sshd.RootPath("t10-target")));
  // Renaming a link moves the link itself, not the file it points at. t10-target is now a link to
  // t10-source, and the source is still in place for StatVfs below.
  EXPECT_EQ(code(two.PosixRename(linkText.Bstr(), movedText.Bstr())), 0);
  auto tilde = Path("~root");
  EXPECT_EQ(code(two.ExpandPath(**tilde)), 0);
  EXPECT_EQ(client.com.Get(&IbvkSFTPCom::get_ListItem), "/root");
  Text uids(u"0"), none(u"");
  EXPECT_EQ(code(two.OwnerNames(uids.Bstr(), none.Bstr())), 0);
  EXPECT_EQ(client.com.Get(&IbvkSFTPCom::get_ListItem), "u0=root");
  auto path = Path(source);
  EXPECT_EQ(code(two.StatVfs(**path)), 0);
  two.put_SyncUploads(VARIANT_TRUE);
  std::string local = LocalDir().Path("t10-up");
  WriteLocal(local, bytes);
  auto localPath = Path(local), up = Path(sshd.RootPath("t10-up"));
  // Syncing is on, so 0 also means that this server accepted the fsync.
  EXPECT_EQ(code(client.com->PutFile(**localPath, **up)), 0);
  EXPECT_EQ(ReadLocal(sshd.RootPath("t10-up")), bytes);
}

}  // namespace
}  // namespace bvk::test
