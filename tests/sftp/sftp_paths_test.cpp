// Paths a transfer derives: names placed into folder targets, the parent folder of an upload,
// the folder a download needs.
#include <gtest/gtest.h>

#include "sftp/sftp_paths.h"

namespace bvk {
namespace {

// The result starts after the last slash or backslash. A path that ends in a separator has no last
// component and gives an empty name.
TEST(RemotePaths, LastComponentAfterEitherSeparator) {
  EXPECT_EQ(RemoteLastComponent("/pub/r.zip"), "r.zip");
  EXPECT_EQ(RemoteLastComponent("dir\\r.zip"), "r.zip");
  EXPECT_EQ(RemoteLastComponent("r.zip"), "r.zip");
  EXPECT_EQ(RemoteLastComponent("/pub/"), "");
  EXPECT_EQ(RemoteLastComponent(""), "");
}

// A slash is added only where the folder lacks one. An empty folder gets none, because "/a.txt"
// would point to the root instead of the current folder.
TEST(RemotePaths, ChildOfAFolderTarget) {
  EXPECT_EQ(RemoteChildPath("/d", "a.txt"), "/d/a.txt");
  EXPECT_EQ(RemoteChildPath("/d/", "a.txt"), "/d/a.txt");
  EXPECT_EQ(RemoteChildPath("/", "a.txt"), "/a.txt");
  EXPECT_EQ(RemoteChildPath(".", "a.txt"), "./a.txt");
  EXPECT_EQ(RemoteChildPath("", "a.txt"), "a.txt");
}

// The part up to and including the last separator, with backslashes turned into slashes. A bare
// name gives an empty string, and a path ending in a slash is returned unchanged.
TEST(RemotePaths, ParentFolderOfAnUploadTarget) {
  EXPECT_EQ(RemoteParentFolder("/new/f"), "/new/");
  EXPECT_EQ(RemoteParentFolder("/f"), "/");
  EXPECT_EQ(RemoteParentFolder("a\\b\\f"), "a/b/");
  EXPECT_EQ(RemoteParentFolder("f"), "");
  EXPECT_EQ(RemoteParentFolder("/d/"), "/d/");
}

// The first check chains the two steps of a download into a folder: take the remote name's last
// component, then put it under the local folder.
TEST(LocalPaths, DownloadIntoAFolder) {
  EXPECT_EQ(LocalChildPath("/dl", RemoteLastComponent("/pub/r.zip")), "/dl/r.zip");
  EXPECT_EQ(LocalChildPath("/dl/", "r.zip"), "/dl/r.zip");
  EXPECT_EQ(LocalChildPath(".", "r.zip"), "./r.zip");
  EXPECT_EQ(LocalChildPath("/", "r.zip"), "/r.zip");
  EXPECT_EQ(LocalLastComponent("/home/u/a.txt"), "a.txt");
  EXPECT_EQ(LocalLastComponent("a.txt"), "a.txt");
}

// Unlike RemoteParentFolder, which answers a bare name with an empty string, this one gives ".", a
// path that can be looked up on disk.
TEST(LocalPaths, FolderANewFileGoesInto) {
  EXPECT_EQ(LocalFolderPart("/tmp/x/new.bin"), "/tmp/x/");
  EXPECT_EQ(LocalFolderPart("/new.bin"), "/");
  EXPECT_EQ(LocalFolderPart("new.bin"), ".");  // a bare name: the current folder
  EXPECT_EQ(LocalFolderPart("sub/new.bin"), "sub/");
}

}  // namespace
}  // namespace bvk
