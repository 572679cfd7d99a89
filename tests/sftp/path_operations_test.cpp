// Path operations against the private sshd: MakeDir, RemoveDir, DeleteFile, Rename and
// RealPath, with the current remote path rule, the server's refusals and the method gate.
#include "tests/sftp/sftp_session.h"

namespace bvk::test {
namespace {

class PathOperations : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    session_ = std::make_unique<SftpSession>(SharedSshd());
    ASSERT_TRUE(session_->connected());
    session_->SetBlocking(GetParam());
    // The tests share one server, so the mode and the test name go in front of each remote name to
    // keep them apart.
    prefix_ = std::string(GetParam() ? "b-" : "n-") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name of a parameterized test has the form "Test/Blocking". Left in, the slash would turn
    // the prefix into a folder that does not exist.
    for (char& c : prefix_) {
      if (c == '/') c = '_';
    }
  }
  SftpSession& s() { return *session_; }
  std::string Remote(const std::string& name) { return s().sshd().RootPath(prefix_ + name); }

  std::unique_ptr<SftpSession> session_;
  std::string prefix_;
};

TEST_P(PathOperations, ArgumentBecomesCurrentPathWhileRemotePathKeepsHostValue) {
  Text written(u"set-by-host");
  s()->put_RemotePath(written.Bstr());
  std::string dir = Remote("dir");
  auto path = Path(dir);
  EXPECT_EQ(s().Run([&] { return s()->MakeDir(**path); }), 0) << s().ErrorText();
  // The server's folder is on this machine, so stat checks the result independently of the
  // component.
  struct stat info {};
  ASSERT_EQ(stat(dir.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(s().com.Get(&IbvkSFTPCom::get_RemotePath), "set-by-host");
  // Without an argument the current remote path (the directory just made) is used; a number
  // is no path and changes nothing.
  EXPECT_EQ(s().Run([&] { return s()->RemoveDir(Long(5)); }), 0) << s().ErrorText();
  EXPECT_FALSE(LocalExists(dir));
  // One Done for each of the two calls, in blocking mode as well.
  EXPECT_EQ(s().Count(DISPID_EVENT_Done), 2u);
}

TEST_P(PathOperations, RenameAndDeleteUseTheCurrentPath) {
  std::string old = s().sshd().WriteRootFile(prefix_ + "old", "abc");
  std::string renamed = Remote("new");
  auto oldPath = Path(old);
  Text target(AnsiToWide(renamed));
  // The new name comes first and the old path second. It is the second argument that becomes the
  // current remote path.
  EXPECT_EQ(s().Run([&] { return s()->Rename(target.Bstr(), **oldPath); }), 0);
  EXPECT_FALSE(LocalExists(old));
  EXPECT_EQ(ReadLocal(renamed), "abc");
  // The new name is not kept: a DeleteFile without argument names the old path again.
  EXPECT_EQ(s().Run([&] { return s()->DeleteFile(Missing()); }), 30018);
  // Status 2 is "no such file", which shows that the call went to the old name; had the new one
  // been kept, the DeleteFile would have succeeded.
  EXPECT_EQ(s().ServerErrorCode(), 2);
  auto renamedPath = Path(renamed);
  EXPECT_EQ(s().Run([&] { return s()->DeleteFile(**renamedPath); }), 0);
  EXPECT_FALSE(LocalExists(renamed));
}

// One refused operation, with the status and text that the component must pass on from the server.
struct Refusal {
  const char* name;
  std::function<HRESULT(IbvkSFTPCom*, const VARIANT&)> call;
  SHORT status;
  const char* statusText;
};

const Refusal kRefusals[] = {
    {"RemoveMissingDir", [](IbvkSFTPCom* c, const VARIANT& p) { return c->RemoveDir(p); }, 2,
     "No such file or folder"},
    {"DeleteMissingFile", [](IbvkSFTPCom* c, const VARIANT& p) { return c->DeleteFile(p); }, 2,
     "No such file or folder"},
    {"MakeDirBelowMissingParent", [](IbvkSFTPCom* c, const VARIANT& p) { return c->MakeDir(p); }, 2,
     "No such file or folder"},
};

TEST_P(PathOperations, ServerRefusalsCarryTheStatus) {
  for (const Refusal& refusal : kRefusals) {
    SCOPED_TRACE(refusal.name);
    // The "missing" folder is never made, so the same path suits all three calls: RemoveDir and
    // DeleteFile lack their target, and MakeDir lacks the parent.
    auto path = Path(Remote("missing/x"));
    EXPECT_EQ(s().Run([&] { return refusal.call(s().com.get(), **path); }), 30018);
    EXPECT_EQ(s().com.LastError(), 30018);
    EXPECT_EQ(s().ErrorText(), std::string("Server returned an error: ") + refusal.statusText);
    EXPECT_EQ(s().ServerErrorCode(), refusal.status);
    EXPECT_EQ(s().ServerErrorText(), refusal.statusText);
    // A refusal ends the method, not the connection, so the next case can use the same session.
    EXPECT_EQ(s().com.State(), Connected);
  }
  // A later success leaves the server's error as it was.
  auto dot = Path(".");
  EXPECT_EQ(s().Run([&] { return s()->RealPath(**dot); }), 0);
  EXPECT_EQ(s().ServerErrorCode(), 2);
}

TEST_P(PathOperations, MakeDirOnExistingDirectoryFails) {
  std::string dir = s().sshd().MakeRootDir(prefix_ + "exists");
  auto path = Path(dir);
  EXPECT_EQ(s().Run([&] { return s()->MakeDir(**path); }), 30018);
  // The server has no separate status for a name that already exists and answers with the general
  // failure, 4. The code alone therefore does not tell a host why MakeDir failed.
  EXPECT_EQ(s().ServerErrorCode(), 4);
  EXPECT_EQ(s().ErrorText(), "Server returned an error: General failure");
}

TEST_P(PathOperations, RealPathFillsListItemAndFiresListItemsOnce) {
  auto dot = Path(".");
  EXPECT_EQ(s().Run([&] { return s()->RealPath(**dot); }), 0);
  // The path "." resolves to the folder where the session starts, which on this server is its
  // root.
  EXPECT_EQ(s().ListItem(), s().sshd().root());
  EXPECT_EQ(s().Texts(DISPID_EVENT_ListItems), std::vector<std::string>{s().sshd().root()});
  std::vector<DISPID> ids = s().Ids();
  // Guards the iterator arithmetic below, which would step before the start of a shorter list.
  // Looking at the last two events leaves room for others before them while still fixing ListItems
  // ahead of Done.
  ASSERT_GE(ids.size(), 2u);
  EXPECT_EQ(std::vector<DISPID>(ids.end() - 2, ids.end()),
            (std::vector<DISPID>{DISPID_EVENT_ListItems, DISPID_EVENT_Done}));
}

INSTANTIATE_TEST_SUITE_P(Modes, PathOperations, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Blocking" : "NonBlocking"; });

// Needs no server: the component has not been connected, and the error comes back from the call
// itself, without waiting for an event.
TEST(PathOperationGate, NotConnectedFailsAtOnce) {
  ComponentRef com;
  auto path = Path("/x");
  EXPECT_EQ(SftpSession::CodeOf(com->MakeDir(**path)), 30006);
  EXPECT_EQ(SftpSession::CodeOf(com->RealPath(**path)), 30006);
}

}  // namespace
}  // namespace bvk::test
