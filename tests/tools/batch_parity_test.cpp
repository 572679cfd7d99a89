// The same batch file run by OpenSSH's sftp and by bvksftp against the same sshd, from the
// same starting tree: both end with the same exit status and leave the same remote tree
// (names, types, sizes, permissions and contents) and the same local files.
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/peer_sshd.h"
#include "tests/tools/tool_run.h"

namespace bvk::test {
namespace {

// path (below the root) -> "d 755" or "f 644 SIZE CONTENT"
using Tree = std::map<std::string, std::string>;

// nftw passes no user data to its callback, so ReadTree hands over the target map and the root's
// length here. Only one tree can be read at a time.
Tree* treeBeingRead = nullptr;
size_t treeRootLength = 0;

int AddEntry(const char* path, const struct stat* info, int type, FTW*) {
  // Skips the root itself, whose path has exactly that length and which has no name below the
  // root.
  if (strlen(path) <= treeRootLength) return 0;
  // The extra 1 drops the slash: with root "/tmp/r" the length is 6, and "/tmp/r/a/b" gives "a/b".
  // Names therefore compare equal even when the roots differ.
  const std::string name = std::string(path).substr(treeRootLength + 1);
  char mode[16];
  // The mask drops the file type bits, so 0100644 is written as "644".
  snprintf(mode, sizeof mode, "%o", unsigned(info->st_mode & 07777));
  if (type == FTW_D) {
    (*treeBeingRead)[name] = std::string("d ") + mode;
  } else {
    // Only the first 64 bytes go into the entry, but the full size is there as well. A file
    // holding "two two" with mode 600 becomes "f 600 7 two two".
    std::string content;
    ReadWholeFile(path, &content);
    (*treeBeingRead)[name] = std::string("f ") + mode + " " + std::to_string(info->st_size) + " " +
                             content.substr(0, 64);
  }
  // Any other value would end the walk early.
  return 0;
}

Tree ReadTree(const std::string& root) {
  Tree tree;
  treeBeingRead = &tree;
  treeRootLength = root.size();
  // FTW_PHYS reports symbolic links as such instead of following them out of the tree; 16 limits
  // the folders nftw holds open at once.
  nftw(root.c_str(), AddEntry, 16, FTW_PHYS);
  treeBeingRead = nullptr;
  return tree;
}

int RemoveEntry(const char* path, const struct stat*, int, FTW* walk) {
  // Level 0 is the root, which must survive because the running sshd starts its sftp sessions
  // there.
  if (walk->level > 0) remove(path);
  return 0;
}

// FTW_DEPTH visits a folder after its contents; remove would fail on a folder that is not empty
// yet.
void Empty(const std::string& root) { nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

std::string Describe(const Tree& tree) {
  std::string text;
  for (const auto& [name, what] : tree) text += "  " + name + ": " + what + "\n";
  return text;
}

struct ParityCase {
  const char* name;
  const char* batch;  // {local} stands for the local folder; null: a one-shot command line
  int exitCode;       // what both must end with
  // One-shot forms: the destination's path (host:PATH), the words after the destination and
  // an option before it ({local} replaced in each).
  const char* path = nullptr;
  std::vector<const char*> after = {};
  const char* option = nullptr;
  // Files and folders with setuid, setgid and sticky bits on both sides (for -p).
  bool specialModes = false;
};
using ::bvk::test::PrintTo;

const ParityCase kCases[] = {
    {"EverythingSucceeds",
     "lcd {local}\nmkdir a\ncd a\nput one.txt\nput two.txt second.txt\nrename second.txt "
     "2nd.txt\nchmod 600 2nd.txt\nmkdir b\nrmdir b\nget 2nd.txt back.txt\npwd\nls\nls -l\n"
     "cd ..\nlls\n",
     0},
    {"StopsAtTheFirstFailure", "mkdir x\nrm not-there\nmkdir y\n", 1},
    // The commands that rest on the server's extensions.
    {"RenameReplacesAnExistingName",
     "lcd {local}\nput one.txt a\nput two.txt b\nrename a b\nmkdir after\n", 0},
    {"LinksCopyAndSpace",
     "lcd {local}\nput one.txt a\nln a hard\nln -s a soft\nsymlink a soft2\ncp a copied\n"
     "copy a copied2\nmkdir d\ndf\ndf -h\ndf -i d\nmkdir after\n",
     0},
    // A copy onto a folder is refused, not made inside it; a link's own mode cannot change on
    // Linux, so chmod -h fails where chmod of the target would not.
    {"CopyOntoAFolderFails", "lcd {local}\nput one.txt a\nmkdir d\ncp a d\nmkdir after\n", 1},
    {"LinkModeIsTheLinksOwn",
     "lcd {local}\nput one.txt a\nln -s a soft\nchmod -h 600 soft\nmkdir after\n", 1},
    {"HardLinkOntoAnExistingNameFails", "lcd {local}\nput one.txt a\nln a a\nmkdir after\n", 1},
    {"CopyOfAMissingFileFails", "cp missing copied\nmkdir after\n", 1},
    {"SyncedTransfers", "lcd {local}\nput -f one.txt a\nget -f a back.txt\nmkdir after\n", 0},
    {"DashKeepsGoing", "mkdir x\n-rm not-there\n-mkdir x\nmkdir y\n", 0},
    {"QuitEndsTheBatch", "mkdir x\nquit\nmkdir y\n", 0},
    {"CommentsAndBlankLines", "# a comment\n\n   \nmkdir x\n", 0},
    {"GlobsOnBothSides",
     "lcd {local}\nmkdir g\nput *.txt g\nchmod 640 g/*.txt\nrm g/one*\nget g/t* fetched.txt\n", 0},
    {"MissingLocalFileFails", "lcd {local}\nput nothing-here.txt\nmkdir after\n", 1},
    {"RemoteFolderIsNoFile", "mkdir f\nget f\nmkdir after\n", 1},
    {"RecursiveUpload", "lcd {local}\nput -r tree\nchmod 700 tree/sub\n", 0},
    {"RecursiveDownload", "lcd {local}\nget -r seed fetched\n", 0},
    // A second deploy over the tree the first one made.
    {"RecursiveUploadTwice", "lcd {local}\nput -r tree\nput -r tree\nmkdir after\n", 0},
    // A glob with an item that fails: the others are still done, the command fails.
    {"GlobItemFailsOthersGo", "lcd {local}\nmkdir b1\nput one.txt b2\nrm b*\nmkdir after\n", 1},
    {"GlobItemFailsDashGoesOn", "lcd {local}\nmkdir b1\nput one.txt b2\n-rm b*\nmkdir after\n", 0},
    {"GlobGetItemFailsOthersGo", "lcd {local}\nget seed/* \nmkdir after\n", 1},
    {"OneShotIntoLocalFolder", nullptr, 0, "seed/s.txt", {"{local}/into"}},
    {"OneShotToLocalName", nullptr, 0, "seed/s.txt", {"{local}/renamed.txt"}},
    {"OneShotFolderRecursive", nullptr, 0, "seed", {"{local}/into"}, "-r"},
    {"OneShotTooManyWords", nullptr, 1, "seed/s.txt", {"{local}/into", "more"}},
    // -p keeps permissions without setuid, setgid and sticky, both ways and for trees.
    {"PreserveMasksSpecialBits",
     "lcd {local}\nget -p modes/suid got-suid\nput -p suid.sh put-suid.sh\nget -r -p modes "
     "got-modes\nput -r -p lmodes put-modes\n",
     0,
     nullptr,
     {},
     nullptr,
     true},
};

class BatchParity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(BatchParity, EndsLikeOpenSshSftp) {
  const ParityCase& c = GetParam();
  SshdPeer sshd;
  ASSERT_TRUE(sshd.Start());
  PeerTempDir home("bvk-parity-home");
  struct Run {
    int exitCode;
    Tree remote, local;
    std::string output;
  } runs[2];
  for (int which = 0; which < 2; ++which) {
    Empty(sshd.root());
    sshd.MakeRootDir("seed");
    sshd.WriteRootFile("seed/s.txt", "seed file");
    sshd.MakeRootDir("seed/inner");
    sshd.WriteRootFile("seed/inner/i.txt", "inner file");
    sshd.MakeRootDir("seed/empty");
    PeerTempDir local("bvk-parity-local");
    WriteWholeFile(local.Path("one.txt"), "one");
    WriteWholeFile(local.Path("two.txt"), "two two");
    mkdir(local.Path("tree").c_str(), 0755);
    mkdir(local.Path("tree/sub").c_str(), 0755);
    mkdir(local.Path("into").c_str(), 0755);
    if (c.specialModes) {
      sshd.MakeRootDir("modes");
      chmod(sshd.WriteRootFile("modes/suid", "s").c_str(), 04777);
      chmod(sshd.WriteRootFile("modes/sgid", "g").c_str(), 06755);
      sshd.MakeRootDir("modes/sticky");
      chmod(sshd.RootPath("modes/sticky").c_str(), 01777);
      WriteWholeFile(local.Path("suid.sh"), "l");
      chmod(local.Path("suid.sh").c_str(), 04755);
      mkdir(local.Path("lmodes").c_str(), 0755);
      WriteWholeFile(local.Path("lmodes/sgid"), "lg");
      chmod(local.Path("lmodes/sgid").c_str(), 06755);
      mkdir(local.Path("lmodes/sticky").c_str(), 0755);
      chmod(local.Path("lmodes/sticky").c_str(), 01777);
    }
    WriteWholeFile(local.Path("tree/t.txt"), "tree file");
    WriteWholeFile(local.Path("tree/sub/u.txt"), "sub file");
    auto withLocal = [&](std::string text) {
      for (size_t at; (at = text.find("{local}")) != std::string::npos;) {
        text.replace(at, 7, local.path());
      }
      return text;
    };
    std::vector<std::string> common = {"-q",
                                       "-F",
                                       "/dev/null",
                                       "-P",
                                       std::to_string(sshd.port()),
                                       "-i",
                                       sshd.clientKey(PeerKeyType::Rsa).privatePath,
                                       "-o",
                                       "StrictHostKeyChecking=no",
                                       "-o",
                                       "UserKnownHostsFile=/dev/null"};
    if (c.batch != nullptr) {
      const std::string batchPath = home.Path("batch");
      ASSERT_TRUE(WriteWholeFile(batchPath, withLocal(c.batch)));
      common.insert(common.end(), {"-b", batchPath});
    }
    if (c.option != nullptr) common.push_back(c.option);
    common.push_back(sshd.login() + "@127.0.0.1" +
                     (c.path != nullptr ? ":" + sshd.RootPath(c.path) : ""));
    for (const char* word : c.after) common.push_back(withLocal(word));
    std::vector<std::string> argv = {which == 0 ? "sftp" : BVKSFTP_TOOL_PATH};
    argv.insert(argv.end(), common.begin(), common.end());
    CommandResult result = RunCommand(argv, milliseconds(60000), "", {"HOME=" + home.path()});
    runs[which] = {result.exitCode, ReadTree(sshd.root()), ReadTree(local.path()), result.output};
  }
  EXPECT_EQ(runs[0].exitCode, c.exitCode) << "OpenSSH's sftp:\n" << runs[0].output;
  EXPECT_EQ(runs[1].exitCode, c.exitCode) << "bvksftp:\n" << runs[1].output;
  EXPECT_EQ(runs[0].remote, runs[1].remote) << "OpenSSH's sftp left:\n"
                                            << Describe(runs[0].remote) << "bvksftp left:\n"
                                            << Describe(runs[1].remote) << "bvksftp said:\n"
                                            << runs[1].output;
  EXPECT_EQ(runs[0].local, runs[1].local) << "OpenSSH's sftp left:\n"
                                          << Describe(runs[0].local) << "bvksftp left:\n"
                                          << Describe(runs[1].local) << "bvksftp said:\n"
                                          << runs[1].output;
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Batches, BatchParity, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
