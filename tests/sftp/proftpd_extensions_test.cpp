// ProFTPD 1.3.8's mod_sftp as the server: at SFTP version 3 it announces posix-rename, statvfs,
// fstatvfs, hardlink, fsync and home-directory, and serves check-file-name and check-file-handle
// without announcing them (its hash answer lacks the "check-file" tag); copy-data, lsetstat and
// expand-path it lacks, and its home-directory answer is malformed.
#include "tests/sftp/sftp_session.h"
#include "tests/support/peer_proftpd.h"

namespace bvk::test {
namespace {

class ProftpdSession : public Client {
 public:
  explicit ProftpdSession(ProftpdPeer& peer) {
    Apply({.login = peer.login(), .password = peer.password()});
    connected_ = ConnectBlocking(peer.port()) == S_OK;
    EXPECT_TRUE(connected_) << ErrorText() << "\n" << peer.log();
    com->put_Blocking(VARIANT_TRUE);
    sink.events.clear();
  }
  bool connected() const { return connected_; }
  IbvkSFTPCom2& two() { return com.Inside(); }
  int Code(HRESULT hr) { return SftpSession::CodeOf(hr); }
  std::string ListItem() { return com.Get(&IbvkSFTPCom::get_ListItem); }
  std::string ErrorText() { return com.Inside().ErrorTextValue(); }

 private:
  bool connected_ = false;
};

ProftpdPeer* SharedProftpd() {
  static std::unique_ptr<ProftpdPeer> peer;
  if (!peer) {
    peer = std::make_unique<ProftpdPeer>();
    if (!peer->Start()) {
      peer.reset();
      return nullptr;
    }
  }
  return peer.get();
}

TEST(ProftpdExtensions, AnnouncedAndUnannouncedRequests) {
  if (!ProftpdPeer::Installed()) GTEST_SKIP() << "ProFTPD with mod_sftp is not installed";
  ProftpdPeer* peer = SharedProftpd();
  ASSERT_NE(peer, nullptr);
  ProftpdSession s(*peer);
  ASSERT_TRUE(s.connected());
  BSTR pairs = nullptr;
  ASSERT_EQ(s.two().get_ServerExtensions(&pairs), S_OK);
  std::string announced = Take(pairs);
  EXPECT_NE(announced.find("posix-rename@openssh.com=1"), std::string::npos) << announced;
  EXPECT_EQ(announced.find("check-file"), std::string::npos) << announced;

  std::string bytes = RandomBytes(90'000, 17);
  std::string file = peer->WriteRootFile("pf-hash.bin", bytes);
  auto remote = Path(file);
  ASSERT_EQ(s.Code(s.two().RemoteHash(**remote, Missing(), Missing())), 0) << s.ErrorText();
  EXPECT_EQ(s.ListItem(), "sha256:" + Sha256(bytes));

  // Whole-file transfers checked by the server's hash, both ways.
  s.two().put_VerifyTransfers(VARIANT_TRUE);
  std::string local = LocalDir().Path("pf-verified");
  auto localPath = Path(local);
  EXPECT_EQ(s.Code(s.com->GetFile(**localPath, **remote)), 0) << s.ErrorText();
  EXPECT_EQ(ReadLocal(local), bytes);
  auto uploaded = Path(peer->RootPath("pf-up.bin"));
  s.two().put_SyncUploads(VARIANT_TRUE);
  EXPECT_EQ(s.Code(s.com->PutFile(**localPath, **uploaded)), 0) << s.ErrorText();
  EXPECT_EQ(ReadLocal(peer->RootPath("pf-up.bin")), bytes);

  // Links: the symbolic one must point at its target.
  std::string link = peer->RootPath("pf-link");
  Text linkText(AnsiToWide(link)), fileText(AnsiToWide(file));
  ASSERT_EQ(s.Code(s.two().CreateSymlink(linkText.Bstr(), fileText.Bstr())), 0) << s.ErrorText();
  char buffer[4096] = {};
  ASSERT_GT(readlink(link.c_str(), buffer, sizeof(buffer) - 1), 0);
  EXPECT_EQ(std::string(buffer), file);
  std::string hard = peer->RootPath("pf-hard");
  Text hardText(AnsiToWide(hard));
  ASSERT_EQ(s.Code(s.two().CreateHardLink(hardText.Bstr(), fileText.Bstr())), 0) << s.ErrorText();
  EXPECT_EQ(ReadLocal(hard), bytes);

  Text upText(AnsiToWide(peer->RootPath("pf-up.bin")));
  ASSERT_EQ(s.Code(s.two().PosixRename(upText.Bstr(), hardText.Bstr())), 0) << s.ErrorText();
  ASSERT_EQ(s.Code(s.two().StatVfs(**remote)), 0) << s.ErrorText();
  EXPECT_NE(s.ListItem().find("namemax="), std::string::npos);

  // What it lacks fails before anything is sent; the session goes on.
  EXPECT_EQ(s.Code(s.two().RemoteCopy(fileText.Bstr(), hardText.Bstr())), 30095);
  EXPECT_EQ(s.ErrorText(), "The server does not offer copy-data.");
  EXPECT_EQ(s.Code(s.two().SetLinkAttributes(**remote, Missing(), Missing(), Missing(), Long(0600),
                                             Missing(), Missing())),
            30095);
  // home-directory it announces, but its answer cannot be read: "~" is not expanded either.
  auto tilde = Path("~/x");
  EXPECT_EQ(s.Code(s.two().ExpandPath(**tilde)), 30095);
  EXPECT_EQ(s.ErrorText(), "The server does not offer expand-path@openssh.com.");
  auto dot = Path(".");
  EXPECT_EQ(s.Code(s.com->RealPath(**dot)), 0);
}

}  // namespace
}  // namespace bvk::test
