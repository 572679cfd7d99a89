// The multi-file walk in memory: the order of items and operations, the depth rule, links and
// cycles, names a server must not be able to use, failures going on or ending the job, and a
// host that goes away inside an event. The remote tree and the host are fakes
// (job_host_fake.h); PutFiles reads a real local folder.
#include "sftp/multi_file_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "sftp/multi_file_paths.h"
#include "tests/sftp/job_host_fake.h"
#include "tests/support/peer_process.h"

namespace bvk::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---------------------------------------------------------------------------------------------
// Path rules
// ---------------------------------------------------------------------------------------------

TEST(JobPaths, BasesGetOneTrailingSeparator) {
  // A base is joined to names by plain appending, so it must end in exactly one "/". An empty base
  // stays empty: with a separator it would turn into "/", the root folder.
  EXPECT_EQ(LocalJobBase("/tmp/dl"), "/tmp/dl/");
  EXPECT_EQ(LocalJobBase("/tmp/dl/"), "/tmp/dl/");
  EXPECT_EQ(LocalJobBase(""), "");
  EXPECT_EQ(LocalJobBase("a\\b"), "a\\b/");  // "\" is part of a local name here
  // Remote bases differ from local ones in that "\" counts as a separator and is turned into "/".
  // A lone "/" is already complete and is not doubled.
  EXPECT_EQ(RemoteJobBase("pub\\in"), "pub/in/");
  EXPECT_EQ(RemoteJobBase("/"), "/");
  EXPECT_EQ(RemoteJobBase(""), "");
}

TEST(JobPaths, ListedNamesThatMayBecomeAPathComponent) {
  struct Case {
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      {"a.txt", true},
      {"with space", true},
      {"..\\up.txt", true},
      {"\xC3\xA4rger", true},
      {"...", true},
      {".hidden", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/etc/passwd", false},
      {"x/../../y", false},
      {"../up", false},
      {"dir/", false},
      {std::string("nul\0x", 5), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeEntryName(c.name), c.safe) << c.name;
    // This row is left out because the two checks answer different questions: one asks for a
    // single component, the other accepts a path of several, as "a/b/c" below shows.
    if (c.name != "a/b") {
      EXPECT_EQ(StaysInsideBase(c.name), c.safe) << c.name;
    }
  }
  // Each component is judged by itself. "a/../c" is refused although it would end up inside the
  // base again, and so is the empty component in "a//c".
  EXPECT_TRUE(StaysInsideBase("a/b/c"));
  EXPECT_FALSE(StaysInsideBase("a//c"));
  EXPECT_FALSE(StaysInsideBase("a/../c"));
  EXPECT_FALSE(StaysInsideBase(""));
}

TEST(JobPaths, DepthRule) {
  struct Case {
    int maxLevel;
    std::string folder;
    FolderTreatment treatment;
  };
  // The number of components in the folder is compared with the level. With level 5, four
  // components are below it and the folder is entered, five are at it and the folder is only
  // reported, six are beyond it and the folder is dropped. Level 0 sets no limit.
  const Case cases[] = {
      {0, "a/b/c/d/e/f/g", FolderTreatment::kEnter},
      {5, "a/b/c/d", FolderTreatment::kEnter},
      {5, "a/b/c/d/e", FolderTreatment::kReportOnly},
      {5, "a/b/c/d/e/f", FolderTreatment::kDrop},
      {1, "a", FolderTreatment::kReportOnly},
      {1, "a/b", FolderTreatment::kDrop},
      {2, "a", FolderTreatment::kEnter},
      {-3, "a", FolderTreatment::kReportOnly},  // a negative level behaves like 1
      {-3, "a/b", FolderTreatment::kDrop},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TreatFolder(c.maxLevel, c.folder), c.treatment) << c.maxLevel << " " << c.folder;
  }
}

TEST(JobPaths, EntryKindsByPermissionWord) {
  // The kind comes from the file type bits at the top of the mode word: 0x81A4 is octal 0100644, a
  // regular file, and 0x41ED is 040755, a folder. A word with no type bits, such as 0 or 0644, is
  // treated as a file.
  EXPECT_EQ(ClassifyEntry(0x81A4), EntryKind::kFile);
  EXPECT_EQ(ClassifyEntry(0x41ED), EntryKind::kFolder);
  EXPECT_EQ(ClassifyEntry(0xA1FF), EntryKind::kLink);
  EXPECT_EQ(ClassifyEntry(0), EntryKind::kFile);  // no permissions sent
  EXPECT_EQ(ClassifyEntry(0644), EntryKind::kFile);
  EXPECT_EQ(ClassifyEntry(0x11B6), EntryKind::kOther);  // pipe
  EXPECT_EQ(ClassifyEntry(0x21B6), EntryKind::kOther);  // character device
  EXPECT_EQ(ClassifyEntry(0xC1ED), EntryKind::kOther);  // socket
}

// ---------------------------------------------------------------------------------------------
// Walks over a remote tree
// ---------------------------------------------------------------------------------------------

// /r: a.txt, sub/b.txt, sub/deep/c.txt, empty/
void SmallTree(RemoteTree& tree) {
  // The expected orders in the tests do not follow the order of creation here: "empty" is added
  // last but is reported before "sub".
  tree.Folder("/r");
  tree.File("/r/a.txt");
  tree.Folder("/r/sub");
  tree.File("/r/sub/b.txt");
  tree.Folder("/r/sub/deep");
  tree.File("/r/sub/deep/c.txt");
  tree.Folder("/r/empty");
}

// Each TEST_P runs twice, once with operations that end inside the call that starts them and once
// with operations that end on a later turn. The expected results are the same for both, so the
// walk must not depend on when an answer arrives.
class JobWalk : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    host.endInsideStart = GetParam();
    SmallTree(host.remote);
  }
  FakeJobHost host;
};

TEST_P(JobWalk, GetFilesBreadthFirstMakingLocalFoldersBeforeTheirFiles) {
  host.Make({.kind = MultiFileKind::kGet, .localFolder = "/l", .remoteFolder = "/r"});
  ASSERT_TRUE(host.Run());
  // In these log lines the number after "item" is 2 for a file, 0 for a folder and 1 for a link.
  // The starting folder is listed as the base, with its "/", while folders found during the walk
  // are listed without one. Each folder is reported before it is listed, which gives the host the
  // chance to skip it.
  EXPECT_THAT(host.log, ElementsAre("list /r/",                          //
                                    "item 2 /l/a.txt /r/a.txt",          //
                                    "get /l/a.txt /r/a.txt",             //
                                    "item 0 /l/empty /r/empty",          //
                                    "list /r/empty",                     //
                                    "item 0 /l/sub /r/sub",              //
                                    "list /r/sub",                       //
                                    "item 2 /l/sub/b.txt /r/sub/b.txt",  //
                                    "get /l/sub/b.txt /r/sub/b.txt",     //
                                    "item 0 /l/sub/deep /r/sub/deep",    //
                                    "list /r/sub/deep",                  //
                                    "item 2 /l/sub/deep/c.txt /r/sub/deep/c.txt",
                                    "get /l/sub/deep/c.txt /r/sub/deep/c.txt",  //
                                    "done 0"));
  // Only folders that receive a file are made, each just before its first file.
  EXPECT_THAT(host.recording().made, ElementsAre("/l/", "/l/sub", "/l/sub/deep"));
}

TEST_P(JobWalk, LoopFilesReportsRelativeLocalPathsAndTransfersNothing) {
  // The local folder given here must leave no trace in the items, whose local paths are relative
  // to the start. The remote folder already ends in "/", and the paths still come out with single
  // separators.
  host.Make({.kind = MultiFileKind::kLoop, .localFolder = "/ignored", .remoteFolder = "/r/"});
  ASSERT_TRUE(host.Run());
  EXPECT_THAT(host.Lines("item"),
              ElementsAre("item 2 a.txt /r/a.txt", "item 0 empty /r/empty", "item 0 sub /r/sub",
                          "item 2 sub/b.txt /r/sub/b.txt", "item 0 sub/deep /r/sub/deep",
                          "item 2 sub/deep/c.txt /r/sub/deep/c.txt"));
  EXPECT_THAT(host.Lines("get"), IsEmpty());
  EXPECT_EQ(host.finishCode, 0);
}

TEST_P(JobWalk, DeleteFilesRemovesFilesThenFoldersLastEnteredFirst) {
  // Files go as they are met, but folders have to wait until they are empty. They are entered as
  // empty, sub, sub/deep and removed in reverse, so a child always goes before its parent. The
  // starting folder /r itself stays.
  host.Make({.kind = MultiFileKind::kDelete, .remoteFolder = "/r"});
  ASSERT_TRUE(host.Run());
  std::vector<std::string> removals;
  for (const std::string& line : host.log) {
    // The prefix "rm" also matches "rmdir", so both kinds of removal land in one list and their
    // relative order can be checked.
    if (line.rfind("rm", 0) == 0) removals.push_back(line);
  }
  EXPECT_THAT(removals, ElementsAre("rm /r/a.txt", "rm /r/sub/b.txt", "rm /r/sub/deep/c.txt",
                                    "rmdir /r/sub/deep", "rmdir /r/sub", "rmdir /r/empty"));
}

TEST_P(JobWalk, MaxLevelDecidesWhichFoldersAreReportedAndEntered) {
  struct Case {
    int maxLevel;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {1, {"a.txt", "empty", "sub"}},
      {2, {"a.txt", "empty", "sub", "sub/b.txt", "sub/deep"}},
      {0, {"a.txt", "empty", "sub", "sub/b.txt", "sub/deep", "sub/deep/c.txt"}},
      {-1, {"a.txt", "empty", "sub"}},
  };
  for (const Case& c : cases) {
    // Each row needs a host with an empty log, so the fixture's host is not used and its setup is
    // repeated here.
    FakeJobHost walk;
    walk.endInsideStart = GetParam();
    SmallTree(walk.remote);
    walk.Make({.kind = MultiFileKind::kLoop, .maxLevel = c.maxLevel, .remoteFolder = "/r"});
    ASSERT_TRUE(walk.Run());
    std::vector<std::string> items;
    // "item 0 " is seven characters long. What follows is the local path, a space and the remote
    // path, and the next loop cuts at that space: "item 0 sub/deep /r/sub/deep" becomes
    // "sub/deep".
    for (const std::string& line : walk.Lines("item")) items.push_back(line.substr(7));
    for (std::string& item : items) item = item.substr(0, item.find(' '));
    EXPECT_EQ(items, c.items) << "MaxLevel " << c.maxLevel;
    // A folder at the limit is reported but never listed.
    int limit = c.maxLevel == 0 ? 99 : std::max(c.maxLevel, 1);
    for (const std::string& line : walk.Lines("list /r/")) {
      // "list /r/" is eight characters, so a longer line names a folder below the start. With
      // MaxLevel 2, "list /r/sub" leaves "sub", depth 1, which is below the limit; "sub/deep" at
      // depth 2 must not appear.
      if (line.size() > 8) {
        EXPECT_LT(RelativeDepth(line.substr(8)), limit) << line;
      }
    }
  }
}

TEST_P(JobWalk, SkipAndRenameInLoopItem) {
  // The event receives both paths and the skip flag by reference, and the walk uses what it finds
  // in them afterwards. Skipping /r/sub takes its whole subtree out, since it is never listed; the
  // changed paths for a.txt go to the transfer as they are.
  host.onItem = [](std::string& local, std::string& remote, DirItemTypes, bool& skip) {
    if (remote == "/r/sub") skip = true;
    if (remote == "/r/a.txt") {
      remote = "/elsewhere/a.txt";
      local = "/l/renamed.txt";
    }
  };
  host.Make({.kind = MultiFileKind::kGet, .localFolder = "/l", .remoteFolder = "/r"});
  ASSERT_TRUE(host.Run());
  EXPECT_THAT(host.Lines("get"), ElementsAre("get /l/renamed.txt /elsewhere/a.txt"));
  EXPECT_THAT(host.Lines("list"), ElementsAre("list /r/", "list /r/empty"));
  EXPECT_EQ(host.finishCode, 0);
}

TEST_P(JobWalk, DeleteFilesKeepsASkippedFolderAndItsParentFailsToGo) {
  host.onItem = [](std::string&, std::string& remote, DirItemTypes, bool& skip) {
    skip = remote == "/r/sub/deep";
  };
  int errors = 0;
  host.onError = [&](int& code) {
    ++errors;
    code = 0;
  };
  // The fake does not work out by itself that the folder is still occupied, so the failure is set
  // up by hand, keyed by the operation's log line.
  host.failing["rmdir /r/sub"] = 30018;  // not empty: deep is still there
  host.Make({.kind = MultiFileKind::kDelete, .remoteFolder = "/r"});
  ASSERT_TRUE(host.Run());
  // The skipped folder was never listed, so the file inside it must not be removed either.
  EXPECT_THAT(host.Lines("rm /r/sub/deep"), IsEmpty());
  EXPECT_THAT(host.Lines("error"), ElementsAre("error 0 30018 sub /r/sub"));
  EXPECT_EQ(host.finishCode, 0);
}

TEST_P(JobWalk, AFailedItemEndsTheJobUnlessTheHostClearsIt) {
  for (bool clear : {false, true}) {
    FakeJobHost walk;
    walk.endInsideStart = GetParam();
    SmallTree(walk.remote);
    walk.failing["get /l/sub/b.txt /r/sub/b.txt"] = 30018;
    // The handler gets the code by reference. Setting it to 0 lets the walk go on with the next
    // item; a code left in place ends the job and becomes its result.
    walk.onError = [clear](int& code) {
      if (clear) code = 0;
    };
    walk.Make({.kind = MultiFileKind::kGet, .localFolder = "/l", .remoteFolder = "/r"});
    ASSERT_TRUE(walk.Run());
    EXPECT_THAT(walk.Lines("error"), ElementsAre("error 2 30018 /l/sub/b.txt /r/sub/b.txt"));
    EXPECT_EQ(walk.finishCode, clear ? 0 : 30018);
    // The failing transfer is logged too. Uncleared, the count is a.txt and sub/b.txt; cleared,
    // sub/deep/c.txt follows as the third.
    EXPECT_EQ(walk.Lines("get").size(), clear ? 3u : 2u);
    EXPECT_EQ(walk.log.back(), clear ? "done 0" : "done 30018");
  }
}

TEST_P(JobWalk, AnOperationThatCannotStartCountsAsFailed) {
  // Here the start call itself is refused, so no later completion will come. The walk has to
  // report the item and move on from that refusal alone, or it would wait forever.
  host.refusedAtStart["/r/a.txt"] = 30007;
  host.onError = [](int& code) { code = 0; };
  host.Make({.kind = MultiFileKind::kGet, .localFolder = "/l", .remoteFolder = "/r"});
  ASSERT_TRUE(host.Run());
  EXPECT_THAT(host.Lines("error"), ElementsAre("error 2 30007 /l/a.txt /r/a.txt"));
  // The refused attempt for a.txt is counted along with the two transfers that follow it.
  EXPECT_EQ(host.Lines("get").size(), 3u);
  EXPECT_EQ(host.finishCode, 0);
}

TEST_P(JobWalk, MissingStartingFolderReportsTheBases) {
  host.Make({.kind = MultiFileKind::kGet, .localFolder = "/l", .remoteFolder = "/nothing"});
  ASSERT_TRUE(host.Run());
  // No item has been found yet, so the error carries the two bases, recognisable by their trailing
  // "/". Nobody clears the code, and it becomes the result of the job.
  EXPECT_THAT(host.log, ElementsAre("list /nothing/", "error 0 30018 /l/ /nothing/", "done 30018"));
}

TEST_P(JobWalk, LocalFolderThatCannotBeMadeIsReported) {
  // A local folder is made only when its first file is due, so the refusal shows up as an error of
  // type 2 on sub/b.txt and not on the folder.
  host.recording().refuse = "/l/sub";
  host.onError = [](int& code) { code = 0; };
  host.Make({.kind = MultiFileKind::kGet, .localFolder = "/l", .remoteFolder = "/r"});
  ASSERT_TRUE(host.Run());
  EXPECT_THAT(host.Lines("error"), ElementsAre("error 2 30054 /l/sub/b.txt /r/sub/b.txt"));
  EXPECT_THAT(host.Lines("get /l/sub/b.txt"), IsEmpty());
  // The transfers left are a.txt and sub/deep/c.txt: one refused folder does not rule out the
  // files deeper down.
  EXPECT_EQ(host.Lines("get").size(), 2u);
}

TEST_P(JobWalk, PathsBeyondTheSystemLimitAreRefusedNotCut) {
  // Eighteen levels of 251 bytes each, behind "/r", bring the deepest folder to 4520 bytes. A path
  // cut to fit would name some other file or folder, which is why it has to be refused whole.
  std::string name(250, 'n');
  std::string path = "/r";
  for (int level = 0; level < 18; ++level) {
    path += "/" + name;
    host.remote.Folder(path);
  }
  host.remote.File(path + "/f");
  host.onError = [](int& code) { code = 0; };
  // MaxLevel 0 removes the depth limit, so that path length is what stops this walk.
  host.Make(
      {.kind = MultiFileKind::kGet, .maxLevel = 0, .localFolder = "/l", .remoteFolder = "/r"});
  ASSERT_TRUE(host.Run());
  // A single error is expected because a refused folder is not entered, so nothing below it is
  // met. The assertion also guards the indexing on the next line.
  ASSERT_EQ(host.Lines("error").size(), 1u);
  EXPECT_EQ(host.Lines("error")[0].substr(0, 14), "error 0 30052 ");
  for (const std::string& line : host.log) {
    // Events may show the overlong path, but operations may not. An operation's line can hold two
    // paths, which explains the doubled limit, with 20 bytes to spare for the verb and the spaces.
    if (line.rfind("item", 0) != 0 && line.rfind("error", 0) != 0) {
      EXPECT_LE(line.size(), 2 * kMaxJobPathBytes + 20);
    }
  }
  EXPECT_THAT(host.Lines("get /l/n"), IsEmpty());
}

TEST_P(JobWalk, HostGoneInsideAnEventStopsEverything) {
  // The log holds the listing and the first item at that moment, so the host disappears while the
  // event for a.txt is still running. After it returns there must be no transfer and not even a
  // "done".
  host.gone = [&] { return host.log.size() >= 2; };  // inside the first LoopItem
  host.Make({.kind = MultiFileKind::kGet, .localFolder = "/l", .remoteFolder = "/r"});
  host.Run();
  EXPECT_THAT(host.log, ElementsAre("list /r/", "item 2 /l/a.txt /r/a.txt"));
}

// The generator turns the parameter into a readable test name suffix: true gives "InsideTheStart",
// false "OnALaterTurn".
INSTANTIATE_TEST_SUITE_P(Ending, JobWalk, ::testing::Bool(), [](const auto& info) {
  return info.param ? std::string("InsideTheStart") : std::string("OnALaterTurn");
});

// ---------------------------------------------------------------------------------------------
// Links and names a server lists
// ---------------------------------------------------------------------------------------------

TEST(JobLinks, LinkToAFileIsTriedAsAFolderThenCopiedAsAFile) {
  FakeJobHost host;
  host.remote.Folder("/r");
  host.remote.File("/t.bin");
  host.remote.Link("/r/l", "/t.bin");
  host.Make({.kind = MultiFileKind::kGet, .localFolder = "/l", .remoteFolder = "/r"});
  ASSERT_TRUE(host.Run());
  // A listing says that an entry is a link but not what it leads to. The walk resolves its own
  // folder and the link to compare them, reports the link as type 1 and tries to list it. When
  // that fails it reports the same path again as type 2 and transfers it, so the host sees two
  // events.
  EXPECT_THAT(host.log, ElementsAre("list /r/", "resolve /r/", "resolve /r/l", "item 1 /l/l /r/l",
                                    "list /r/l", "item 2 /l/l /r/l", "get /l/l /r/l", "done 0"));
}

TEST(JobLinks, CyclesAreNotEnteredAgainAndRealFilesAreCopiedOnce) {
  FakeJobHost host;
  host.remote.Folder("/r");
  host.remote.File("/r/f");
  host.remote.Folder("/r/d");
  host.remote.File("/r/d/g");
  host.remote.Link("/r/self", "/r");       // its own folder
  host.remote.Link("/r/d/up", "/r");       // an ancestor
  host.remote.Link("/r/d/here", "/r/d/");  // its own folder, written with a "/"
  host.remote.Folder("/out");
  host.remote.File("/out/o");
  host.remote.Link("/r/d/out", "/out");   // outside the tree: entered once
  host.remote.Link("/out/back", "/r/d");  // and from there back in
  // With no depth limit, recognising folders already entered is the thing that ends this walk.
  host.Make(
      {.kind = MultiFileKind::kGet, .maxLevel = 0, .localFolder = "/l", .remoteFolder = "/r"});
  ASSERT_TRUE(host.Run(10000));
  EXPECT_THAT(host.Lines("get"),
              ElementsAre("get /l/f /r/f", "get /l/d/g /r/d/g", "get /l/d/out/o /r/d/out/o"));
  // Resolved, "self" and "up" lead to /r, and "here" and "back" to /r/d; both folders were entered
  // before, so those links are not listed. The "/" at the end of the target of "here" must not
  // make it look like a new folder. Only "out" leads somewhere new, and its content is reached
  // through the link's own path.
  EXPECT_THAT(host.Lines("list"), ElementsAre("list /r/", "list /r/d", "list /r/d/out"));
  EXPECT_EQ(host.finishCode, 0);
}

TEST(JobLinks, DeleteFilesRemovesTheLinkItselfAndNeverListsIt) {
  FakeJobHost host;
  host.remote.Folder("/r");
  host.remote.Folder("/outside");
  host.remote.File("/outside/canary");
  host.remote.Link("/r/l", "/outside");
  host.Make({.kind = MultiFileKind::kDelete, .maxLevel = 0, .remoteFolder = "/r"});
  ASSERT_TRUE(host.Run());
  // There is no "resolve" and no second "list" here: a link is removed with "rm" without asking
  // where it leads. Entering it would delete the canary outside the tree.
  EXPECT_THAT(host.log, ElementsAre("list /r/", "item 1 l /r/l", "rm /r/l", "done 0"));
}

TEST(JobNames, UnsafeNamesAreRefusedAsItemsAndNothingIsDoneWithThem) {
  const std::string hostile[] = {"",          "a/b",   "/etc/passwd",
                                 "x/../../y", "../up", std::string("nul\0x", 5)};
  // Uploads are left out because their names come from the local folder, not from a server's
  // listing.
  for (MultiFileKind kind : {MultiFileKind::kGet, MultiFileKind::kDelete, MultiFileKind::kLoop}) {
    for (bool clear : {true, false}) {
      FakeJobHost host;
      host.remote.Folder("/r");
      host.onError = [clear](int& code) {
        if (clear) code = 0;
      };
      // "." and ".." are passed over without an error, whatever permission word comes with them;
      // the expected count below has no place for them.
      std::vector<ListedEntry> entries = {{".", 0x41ED}, {"..", 0x81A4}};
      for (const std::string& name : hostile) entries.push_back({name, 0x81A4});
      entries.push_back({"..", 0x41ED});
      entries.push_back({"evil/..", 0x41ED});
      entries.push_back({"..\\up.txt", 0x81A4});
      // This replaces what the fake would list for the starting folder. The key carries the
      // trailing "/" because the base is listed in that form.
      host.listings["/r/"] = entries;
      host.Make({.kind = kind, .localFolder = "/l", .remoteFolder = "/r"});
      host.Run();
      ASSERT_TRUE(host.finished);
      std::vector<std::string> errors = host.Lines("error");
      // When cleared, each of the six hostile names fails once and "evil/.." adds a seventh.
      // Uncleared, the first one ends the job.
      size_t expected = clear ? std::size(hostile) + 1 : 1;
      EXPECT_EQ(errors.size(), expected);
      for (const std::string& line : errors) EXPECT_NE(line.find(" 30051 "), std::string::npos);
      EXPECT_EQ(host.finishCode, clear ? 0 : 30051);
      // Nothing but the listing and, when cleared, the plain "..\" name reached an operation.
      for (const std::string& line : host.log) {
        // Events may repeat a refused name to the host, so their lines are passed over; the lines
        // that remain are operations.
        if (line.rfind("item", 0) == 0 || line.rfind("error", 0) == 0 ||
            line.rfind("done", 0) == 0 || line.rfind("list /r/", 0) == 0) {
          continue;
        }
        EXPECT_NE(line.find("..\\up.txt"), std::string::npos) << line;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// PutFiles over a real local folder
// ---------------------------------------------------------------------------------------------

class JobUpload : public ::testing::Test {
 protected:
  std::string Local(const std::string& relative) { return dir.path() + "/" + relative; }
  // The stream creates no folders, so a parent such as "sub" must exist first. The temporary is
  // destroyed at the end of the statement, which closes the file before the walk reads the folder.
  void Write(const std::string& relative) { std::ofstream(Local(relative)) << relative; }

  PeerTempDir dir{"bvk-job-upload"};
  // The host gets a pointer to this tree. Members are destroyed in reverse order, so declaring the
  // tree before the host keeps it alive for as long as the host.
  SystemLocalTree tree;
  FakeJobHost host;
};

TEST_F(JobUpload, WalksTheLocalTreeAndMakesEachRemoteFolderBeforeItsFiles) {
  ASSERT_EQ(mkdir(Local("sub").c_str(), 0755), 0);
  Write("sub/b.txt");
  Write("..\\up.txt");
  host.local = &tree;
  host.Make({.kind = MultiFileKind::kPut, .localFolder = dir.path(), .remoteFolder = "/r"});
  ASSERT_TRUE(host.Run());
  EXPECT_THAT(host.Lines("put"), ElementsAre("put " + Local("..\\up.txt") + " /r/..\\up.txt",
                                             "put " + Local("sub/b.txt") + " /r/sub/b.txt"));
  // The remote starting folder is not made, only the folders below it.
  EXPECT_THAT(host.Lines("mkdir"), ElementsAre("mkdir /r/sub"));
  EXPECT_EQ(host.finishCode, 0);
}

TEST_F(JobUpload, SpecialFilesAreReportedAndNeverUploaded) {
  // Opening a pipe for reading blocks until somebody writes to it, so an upload that tried it
  // could hang the job.
  ASSERT_EQ(mkfifo(Local("pipe").c_str(), 0644), 0);
  Write("plain");
  host.local = &tree;
  host.onError = [](int& code) { code = 0; };
  host.Make({.kind = MultiFileKind::kPut, .localFolder = dir.path(), .remoteFolder = "/r"});
  ASSERT_TRUE(host.Run());
  EXPECT_THAT(host.Lines("error"), ElementsAre("error 2 30053 " + Local("pipe") + " /r/pipe"));
  EXPECT_THAT(host.Lines("put"), ElementsAre("put " + Local("plain") + " /r/plain"));
}

TEST_F(JobUpload, MissingStartingFolderFailsTheJob) {
  host.local = &tree;
  host.Make({.kind = MultiFileKind::kPut, .localFolder = Local("mistyped"), .remoteFolder = "/r"});
  ASSERT_TRUE(host.Run());
  // The job must fail here and not pass for an empty upload: a mistyped folder would otherwise end
  // with "done 0" and nothing sent.
  EXPECT_THAT(host.log, ElementsAre("error 0 30009 " + Local("mistyped/") + " /r/", "done 30009"));
}

TEST_F(JobUpload, LocalLinkCyclesEndAndTheRealFolderIsCopied) {
  ASSERT_EQ(mkdir(Local("d").c_str(), 0755), 0);
  Write("d/f");
  // Relative link targets count from the folder that holds the link, so "up" leads to the starting
  // folder and "self" to d. Both are being walked already.
  ASSERT_EQ(symlink("..", Local("d/up").c_str()), 0);
  ASSERT_EQ(symlink(".", Local("d/self").c_str()), 0);
  host.local = &tree;
  host.Make({.kind = MultiFileKind::kPut,
             .maxLevel = 0,
             .localFolder = dir.path(),
             .remoteFolder = "/r"});
  ASSERT_TRUE(host.Run(10000));
  // One transfer and one "mkdir" show that neither link was entered, since a second pass would
  // repeat the file under /r/d/up or /r/d/self.
  EXPECT_THAT(host.Lines("put"), ElementsAre("put " + Local("d/f") + " /r/d/f"));
  EXPECT_THAT(host.Lines("mkdir"), ElementsAre("mkdir /r/d"));
}

}  // namespace
}  // namespace bvk::test
