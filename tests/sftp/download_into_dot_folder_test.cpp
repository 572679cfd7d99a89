// GetFile with LocalPath "." (an existing folder named by fewer than two characters) writes
// the remote file's name into the current folder, as a longer folder name would.
#include <unistd.h>

#include "tests/sftp/sftp_session.h"

namespace bvk::test {
namespace {

TEST(DownloadIntoDotFolder, TakesTheRemoteNameInTheCurrentFolder) {
  SftpSession s(SharedSshd());
  ASSERT_TRUE(s.connected());
  s.SetBlocking(true);
  s.sshd().WriteRootFile("dot-target.bin", "into the current folder");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(LocalDir().path().c_str()), 0);
  auto dot = Path("."), remote = Path(s.sshd().RootPath("dot-target.bin"));
  int code = s.Run([&] { return s->GetFile(**dot, **remote); });
  std::string localPath = s.com.Get(&IbvkSFTPCom::get_LocalPath);
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_EQ(code, 0) << s.ErrorText();
  EXPECT_EQ(ReadLocal(LocalDir().Path("dot-target.bin")), "into the current folder");
  EXPECT_EQ(localPath, "./dot-target.bin");
}

}  // namespace
}  // namespace bvk::test
