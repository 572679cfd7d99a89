// Local opens below a job's folder: whatever the tree holds on the way (a link to a file, to a
// folder, to nothing, a pipe, a file where a folder belongs), nothing outside the folder is
// created, opened or changed, and the outcome says why.
#include "sftp/local_below_base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/sftp/sftp_session.h"

namespace bvk::test {
namespace {

namespace fs = std::filesystem;

struct BelowCase {
  const char* name;
  // What the tree below the base holds before the open, relative to it; "victim" and
  // "elsewhere/" lie outside the base.
  void (*plant)(const std::string& base, const std::string& outside);
  const char* relative;
  BelowBase outcome;
  const char* written;  // what the file below holds afterwards; null: nothing was opened
};

void Nothing(const std::string&, const std::string&) {}
void OldFile(const std::string& base, const std::string&) { WriteLocal(base + "/a.bin", "old"); }
void LinkToVictim(const std::string& base, const std::string& outside) {
  fs::create_symlink(outside + "/victim", base + "/a.bin");
}
void LinkToNothing(const std::string& base, const std::string& outside) {
  fs::create_symlink(outside + "/created", base + "/a.bin");
}
void FolderLink(const std::string& base, const std::string& outside) {
  fs::create_symlink(outside + "/elsewhere", base + "/sub");
}
void DeepFolderLink(const std::string& base, const std::string& outside) {
  fs::create_directories(base + "/sub");
  fs::create_symlink(outside + "/elsewhere", base + "/sub/deeper");
}
void FileForFolder(const std::string& base, const std::string&) { WriteLocal(base + "/sub", "f"); }
void Pipe(const std::string& base, const std::string&) {
  ASSERT_EQ(mkfifo((base + "/a.bin").c_str(), 0644), 0);
}
void RealFolders(const std::string& base, const std::string&) {
  fs::create_directories(base + "/sub/deeper");
}

const BelowCase kCases[] = {
    {"NewFile", Nothing, "a.bin", BelowBase::kDone, "new"},
    {"ExistingFileEmptied", OldFile, "a.bin", BelowBase::kDone, "new"},
    {"FileInRealFolders", RealFolders, "sub/deeper/a.bin", BelowBase::kDone, "new"},
    {"LinkToAFile", LinkToVictim, "a.bin", BelowBase::kLinkInTheWay, nullptr},
    {"LinkToNothing", LinkToNothing, "a.bin", BelowBase::kLinkInTheWay, nullptr},
    {"LinkToAFolder", FolderLink, "sub/a.bin", BelowBase::kLinkInTheWay, nullptr},
    {"LinkDeeperDown", DeepFolderLink, "sub/deeper/a.bin", BelowBase::kLinkInTheWay, nullptr},
    {"FileWhereAFolderBelongs", FileForFolder, "sub/a.bin", BelowBase::kFailed, nullptr},
    {"PipeInTheWay", Pipe, "a.bin", BelowBase::kSpecial, nullptr},
};

class OpenBelowBase : public ::testing::TestWithParam<BelowCase> {};

TEST_P(OpenBelowBase, FollowsNoLinkAndChangesNothingOutside) {
  const BelowCase& c = GetParam();
  PeerTempDir dir("bvk-below");
  const std::string base = dir.Path("base"), outside = dir.Path("outside");
  fs::create_directories(base);
  fs::create_directories(outside + "/elsewhere");
  WriteLocal(outside + "/victim", "victim");
  c.plant(base, outside);

  struct stat info {};
  BelowBase outcome = BelowBase::kFailed;
  int fd = OpenFileBelowBase(base + "/", c.relative, true, info, outcome);
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(fd >= 0, c.written != nullptr);
  if (fd >= 0) {
    EXPECT_EQ(write(fd, "new", 3), 3);
    close(fd);
    EXPECT_EQ(ReadLocal(base + "/" + c.relative), c.written);
  }
  EXPECT_EQ(ReadLocal(outside + "/victim"), "victim");
  EXPECT_TRUE(fs::is_empty(outside + "/elsewhere"));
  EXPECT_FALSE(fs::exists(outside + "/created"));

  // Making the file's folders meets the same links.
  const std::string folder = fs::path(c.relative).parent_path().string();
  if (!folder.empty() && c.outcome == BelowBase::kLinkInTheWay) {
    EXPECT_EQ(MakeFoldersBelowBase(base + "/", folder + "/more"), BelowBase::kLinkInTheWay);
    EXPECT_TRUE(fs::is_empty(outside + "/elsewhere"));
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, OpenBelowBase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RelativeBelowBase, OnlyPlainNamesBelowTheBase) {
  struct {
    const char* base;
    const char* path;
    const char* relative;  // null: not below
  } cases[] = {
      {"/d/", "/d/a", "a"},         {"/d/", "/d/s/a", "s/a"}, {"", "a/b", "a/b"},
      {"/d/", "/e/a", nullptr},     {"/d/", "/d/", nullptr},  {"/d/", "/d/../x", nullptr},
      {"/d/", "/d/s/./a", nullptr}, {"", "/abs", nullptr},    {"/d/", "/dx/a", nullptr},
  };
  for (const auto& c : cases) {
    std::string relative;
    const bool below = RelativeBelowBase(c.base, c.path, relative);
    EXPECT_EQ(below, c.relative != nullptr) << c.base << " " << c.path;
    if (below) {
      EXPECT_EQ(relative, c.relative);
    }
  }
}

}  // namespace
}  // namespace bvk::test
