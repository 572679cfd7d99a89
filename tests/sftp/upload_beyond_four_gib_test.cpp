// An upload whose local file is larger than 4 GiB reports its progress with Progress64, and a
// resumed upload writes at an offset beyond 4 GiB. Both files are sparse; only the last 100
// bytes move.
#include <fcntl.h>
#include <sys/stat.h>

#include "tests/sftp/sftp_session.h"

namespace bvk::test {
namespace {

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
      int fd = open(local.c_str(), O_WRONLY | O_APPEND);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, std::string(100, 'T').data(), 100), 100);
      close(fd);
    }
    std::string remote = s.sshd().WriteRootFile("big-up.bin", "");
    ASSERT_EQ(truncate(remote.c_str(), kSize - 100), 0);
    s->put_Resume(VARIANT_TRUE);
    s.sink.events.clear();
    auto l = Path(local), r = Path(remote);
    EXPECT_EQ(s.Run([&] { return s->PutFile(**l, **r); }), 0) << s.ErrorText();
    s->put_Resume(VARIANT_FALSE);
    struct stat info {};
    ASSERT_EQ(stat(remote.c_str(), &info), 0);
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
