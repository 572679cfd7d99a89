// GetFiles, PutFiles, DeleteFiles and LoopFiles against the private sshd: whole trees byte for
// byte both ways in both modes, the walk and its event arguments, MaxLevel, Skip and rename,
// existing targets, a file the server refuses in the middle, missing starting folders, the
// gate while a job runs, real links (a canary behind a link survives DeleteFiles, a link cycle
// ends), a local pipe as the source or in the way of a download, and a name holding "\" both ways.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "tests/sftp/pipe_guard.h"
#include "tests/sftp/sftp_session.h"

namespace bvk::test {
namespace {

namespace fs = std::filesystem;

// Relative path → SHA-256 of every file below `root`, and "<folder>/" for every folder.
std::map<std::string, std::string> Contents(const std::string& root) {
  // The iterator does not go into linked folders by default, so a link cycle in the tree cannot
  // keep this walk from ending.
  std::map<std::string, std::string> contents;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string relative = fs::relative(it->path(), root).string();
    // This test has to come first: is_directory() follows links, so a link to a folder would
    // otherwise be listed as a real folder, and a link to a file would be hashed as if it were the
    // file.
    if (it->is_symlink()) {
      contents[relative] = "link";
    } else if (it->is_directory()) {
      // The empty value marks a folder. A file's hash is not empty even for a file of zero bytes,
      // and TreeRoundTrip relies on that to tell the two apart.
      contents[relative + "/"] = "";
    } else {
      contents[relative] = Sha256(ReadLocal(it->path().string()));
    }
  }
  return contents;
}

// A connected session whose LoopItem and LoopError handlers the test sets.
class Jobs : public ::testing::Test {
 protected:
  using ItemHandler =
      std::function<void(std::string& local, std::string& remote, LONG type, VARIANT_BOOL& skip)>;
  using ErrorHandler = std::function<void(const std::string& remote, LONG& code)>;

  // Some tests call this again in the middle to get a fresh connection. The handler has to be
  // installed anew then, because the sink belongs to the session that is replaced. onItem, onError
  // and the local folder stay as they are.
  void SetUp() override {
    session_ = std::make_unique<SftpSession>(SharedSshd());
    ASSERT_TRUE(session_->connected());
    s().sink.onEvent = [this](DISPID id, DISPPARAMS* params) { Answer(id, params); };
    s().SetBlocking(true);
  }

  SftpSession& s() { return *session_; }
  SshdPeer& sshd() { return s().sshd(); }

  // A remote folder below the server's root, every level owned by the test account.
  std::string RemoteDir(const std::string& relative) {
    // Makes the folders from the top down. For "walk/sub" the first round finds the slash at 4 and
    // makes "walk"; the second finds none, so substr takes the whole string, makes "walk/sub" and
    // ends the loop. The path of the deepest folder is returned.
    std::string path;
    for (size_t end = 0; end != std::string::npos;) {
      end = relative.find('/', end + 1);
      path = sshd().MakeRootDir(relative.substr(0, end));
    }
    return path;
  }
  std::string LocalPath(const std::string& name) { return local_.Path(name); }
  static void LocalFile(const std::string& path, std::string_view bytes) {
    // The parents are made here, so a test can name a file in a folder that does not exist yet.
    fs::create_directories(fs::path(path).parent_path());
    WriteLocal(path, bytes);
  }

  int Run(const std::function<HRESULT()>& call) { return s().Run(call); }
  int GetFiles(const std::string& local, const std::string& remote, const VARIANT& level) {
    // The two wrappers are locals that the lambda refers to, so the strings live until Run has
    // returned.
    auto l = Path(local), r = Path(remote);
    return Run([&] { return s()->GetFiles(**l, **r, level); });
  }
  int PutFiles(const std::string& local, const std::string& remote, const VARIANT& level) {
    auto l = Path(local), r = Path(remote);
    return Run([&] { return s()->PutFiles(**l, **r, level); });
  }
  int DeleteFiles(const std::string& remote, const VARIANT& level) {
    auto r = Path(remote);
    return Run([&] { return s()->DeleteFiles(**r, level); });
  }
  int LoopFiles(const std::string& remote, const VARIANT& level) {
    auto r = Path(remote);
    return Run([&] { return s()->LoopFiles(**r, level); });
  }

  // "TYPE LOCAL REMOTE" of each LoopItem, and "TYPE CODE LOCAL REMOTE" of each LoopError, with
  // `strip` taken off the front of each path.
  std::vector<std::string> Items(const std::string& strip = "") const {
    // Events stay in the sink until a test clears it, so a second job adds to the list of the
    // first. The local path is text 0 and the remote one text 1; a prefix given in `strip`
    // shortens just the side that starts with it and leaves the other whole.
    std::vector<std::string> items;
    for (const Received& entry : s().sink.events) {
      if (entry.id != DISPID_EVENT_LoopItem) continue;
      items.push_back(std::to_string(entry.numbers.at(0)) + " " + Cut(entry.texts.at(0), strip) +
                      " " + Cut(entry.texts.at(1), strip));
    }
    return items;
  }
  // The code listed is the one the event brought, also when onError set it to 0: the tests that
  // clear an error still expect 30018 or 30053 here.
  std::vector<std::string> Errors(const std::string& strip = "") const {
    std::vector<std::string> errors;
    for (const Received& entry : s().sink.events) {
      if (entry.id != DISPID_EVENT_LoopError) continue;
      errors.push_back(std::to_string(entry.numbers.at(0)) + " " +
                       std::to_string(entry.numbers.at(1)) + " " + Cut(entry.texts.at(0), strip) +
                       " " + Cut(entry.texts.at(1), strip));
    }
    return errors;
  }
  size_t Dones() const { return s().Count(DISPID_EVENT_Done); }

  // While a handler is empty, Answer leaves the event's arguments untouched: no skip, no rename,
  // and the error code stands, which ends the job.
  ItemHandler onItem;
  ErrorHandler onError;

 private:
  static std::string Cut(const std::string& path, const std::string& strip) {
    // With "/r/" as the prefix, "/r/sub/b.txt" becomes "sub/b.txt". A path shorter than the prefix
    // compares as different and comes back whole.
    return !strip.empty() && path.compare(0, strip.size(), strip) == 0 ? path.substr(strip.size())
                                                                       : path;
  }
  // The const overload serves Items, Errors and Dones, which are const themselves.
  const SftpSession& s() const { return *session_; }

  // Turns the raw event arguments into the plain strings and references that the test handlers
  // take, and writes back what the handlers changed.
  void Answer(DISPID id, DISPPARAMS* params) {
    // The last argument comes first.
    if (id == DISPID_EVENT_LoopItem && onItem) {
      // LoopItem brings local, remote, type and skip in that order, so with the order reversed
      // they sit at 3, 2, 1 and 0.
      BSTR* local = params->rgvarg[3].pbstrVal;
      BSTR* remote = params->rgvarg[2].pbstrVal;
      std::string l = WideToAnsi(*local), r = WideToAnsi(*remote);
      // The handler gets copies of the two paths but a direct reference to the skip flag, so a
      // change of the flag needs no writing back.
      onItem(l, r, params->rgvarg[1].lVal, *params->rgvarg[0].pboolVal);
      // The strings are passed by reference, so whoever replaces one has to free the old one
      // first, or it leaks. Both are replaced even if the handler changed nothing.
      SysFreeString(*local);
      SysFreeString(*remote);
      *local = AllocBstrFromAnsi(l);
      *remote = AllocBstrFromAnsi(r);
    }
    if (id == DISPID_EVENT_LoopError && onError) {
      // The handler works on a copy that is stored back afterwards; a 0 left there tells the job
      // to go on.
      LONG code = *params->rgvarg[1].plVal;
      onError(WideToAnsi(params->rgvarg[3].bstrVal), code);
      *params->rgvarg[1].plVal = code;
    }
  }

  // Declared after the two handlers and therefore destroyed before them, so an event that comes
  // while the session closes still finds them intact.
  std::unique_ptr<SftpSession> session_;
  // One folder for the whole test, shared by the sessions that repeated SetUp calls create. Tests
  // that run several downloads therefore give each its own name below it.
  PeerTempDir local_{"bvk-jobs"};
};

// ---------------------------------------------------------------------------------------------
// Whole trees
// ---------------------------------------------------------------------------------------------

// A few hundred files over six levels: empty ones, sizes around the block boundaries, names
// with spaces and UTF-8, one file of several MiB, an empty folder.
void MakeLocalTree(const std::string& root) {
  const size_t sizes[] = {0, 1, 32767, 32768, 32769, 65535, 65536, 100000};
  std::string folder = root;
  // Each file gets its own seed, so two files of equal size that were swapped on the way would
  // show up as different hashes. The fixed start makes the tree the same in each run.
  unsigned seed = 1;
  for (int level = 0; level < 6; ++level) {
    for (int i = 0; i < 40; ++i) {
      std::string name = (i % 3 == 0   ? "file "
                          : i % 3 == 1 ? "f\xC3\xBCr-"
                                       : "plain") +
                         std::to_string(level) + "-" + std::to_string(i);
      size_t size = sizes[i % std::size(sizes)];
      // Every fifth file has an odd small size instead of one from the table: i = 4 gives 28 bytes
      // and i = 39 gives 273. The table's eight sizes still all occur among the 40 files, since i
      // also takes other values with the same remainder.
      WriteLocal(folder + "/" + name, RandomBytes(i % 5 == 4 ? i * 7 : size, seed++));
    }
    fs::create_directories(folder + "/empty " + std::to_string(level));
    // The last round makes a sixth "level" folder that gets no files. The tree thus has 6 * 40 + 1
    // = 241 files and 12 folders, seven of which are empty: the six named "empty" and this last
    // one.
    folder += "/level \xE2\x82\xAC" + std::to_string(level + 1);
    fs::create_directories(folder);
  }
  WriteLocal(root + "/big.bin", RandomBytes(5u << 20, 99));
}

// The parameter is the Blocking property: true runs the jobs in blocking mode, false in
// non-blocking mode.
class TreeRoundTrip : public Jobs, public ::testing::WithParamInterface<bool> {};

TEST_P(TreeRoundTrip, PutThenGetIsByteExactInEveryFile) {
  s().SetBlocking(GetParam());
  std::string source = LocalPath("source"), back = LocalPath("back");
  fs::create_directories(source);
  MakeLocalTree(source);
  // Each mode needs a target of its own, because the server is shared and a subfolder left there
  // by the other run would make the upload fail, as ExistingTargets shows.
  std::string remote = RemoteDir(GetParam() ? "tree-blocking" : "tree-nonblocking");

  // Level 0 lifts the limit. The default of 5 would leave out the files of the sixth level.
  ASSERT_EQ(PutFiles(source, remote, Long(0)), 0) << s().ErrorText();
  EXPECT_EQ(Dones(), 1u);
  EXPECT_TRUE(Errors().empty());
  auto sent = Contents(source);
  EXPECT_EQ(Contents(remote), sent);
  // One LoopItem per file and folder.
  EXPECT_EQ(Items().size(), sent.size());

  s().sink.events.clear();
  ASSERT_EQ(GetFiles(back, remote, Long(0)), 0) << s().ErrorText();
  auto received = Contents(back);
  // Folders are made for the files they receive: the empty ones are not reproduced.
  for (auto it = sent.begin(); it != sent.end();) {
    bool holdsFile = false;
    // A folder's key ends in "/", so the prefix test matches what lies below it at any depth and
    // not a neighbour whose name merely starts the same way. A file matches itself, which does no
    // harm because the next step looks at folders alone.
    for (const auto& [path, sum] : sent) {
      holdsFile |= !sum.empty() && path.compare(0, it->first.size(), it->first) == 0;
    }
    bool emptyFolder = it->first.back() == '/' && !holdsFile;
    // erase returns the entry after the removed one, so the loop must not advance a second time.
    // Seven of the 253 entries go.
    it = emptyFolder ? sent.erase(it) : std::next(it);
  }
  // Comparing path by path names the file that differs instead of printing two whole maps. The
  // count is checked first because at() throws for a missing key.
  for (const auto& [path, sum] : sent) {
    EXPECT_TRUE(received.count(path) == 1 && received.at(path) == sum) << path;
  }
  // The opposite direction: the download may not have made anything that was not sent.
  for (const auto& [path, sum] : received) EXPECT_EQ(sent.count(path), 1u) << path;
  EXPECT_EQ(s().com.LastError(), 0);
  EXPECT_EQ(s().com.State(), Connected);
}

INSTANTIATE_TEST_SUITE_P(Modes, TreeRoundTrip, ::testing::Bool(), [](const auto& info) {
  return info.param ? std::string("Blocking") : std::string("NonBlocking");
});

// ---------------------------------------------------------------------------------------------
// The walk and its events
// ---------------------------------------------------------------------------------------------

TEST_F(Jobs, GetFilesReportsEachItemBeforeItAndMakesTheFolderBeforeItsFile) {
  std::string remote = RemoteDir("walk");
  RemoteDir("walk/sub");
  sshd().WriteRootFile("walk/a.txt", "a");
  sshd().WriteRootFile("walk/sub/b.txt", "b");
  std::string local = LocalPath("walk");
  bool subMissingAtItsFile = false;
  onItem = [&](std::string& l, std::string&, LONG, VARIANT_BOOL&) {
    // The item for the folder "sub" has already been reported at this point, yet the folder must
    // still be absent: it is made for its first file, and after that file's own LoopItem.
    if (l == local + "/sub/b.txt") subMissingAtItsFile = !LocalExists(local + "/sub");
  };
  s().SetBlocking(false);
  ASSERT_EQ(GetFiles(local, remote, Missing()), 0);
  // Stripping the remote root shortens the remote paths alone, so the local ones are checked in
  // full. Type 2 stands for a file and 0 for a folder.
  EXPECT_EQ(Items(remote + "/"), (std::vector<std::string>{
                                     "2 " + local + "/a.txt a.txt",
                                     "0 " + local + "/sub sub",
                                     "2 " + local + "/sub/b.txt sub/b.txt",
                                 }));
  EXPECT_TRUE(subMissingAtItsFile);
  EXPECT_EQ(ReadLocal(local + "/sub/b.txt"), "b");
  EXPECT_EQ(Dones(), 1u);  // the job's, none of its single operations'
  EXPECT_EQ(s().Last(DISPID_EVENT_Done).numbers.at(0), 0);
  EXPECT_EQ(s().sink.events.back().id, DISPID_EVENT_Done);
}

TEST_F(Jobs, MaxLevelTable) {
  RemoteDir("levels/d1/d2/d3/d4/d5/d6");
  std::string base = sshd().RootPath("levels");
  std::string path = "levels";
  // Puts one "f" in the starting folder and one in each of d1 to d6: seven files in six nested
  // folders. The "d7" appended in the last round is not used.
  for (int depth = 0; depth <= 6; ++depth) {
    sshd().WriteRootFile(path + "/f", "x");
    path += "/d" + std::to_string(depth + 1);
  }
  struct Case {
    const char* name;
    VARIANT level;
    size_t files;    // files reported
    size_t folders;  // folders reported
  };
  // A limit of n covers the files of n folders, counting the starting one, and the subfolders seen
  // in them. With 1 that is "f" and "d1", without a look into d1; with 3 it is three files and d1
  // to d3. Without a limit there are seven files but just six folders, as d6 holds none. A
  // negative level acts like 1.
  const Case cases[] = {
      {"default 5", Missing(), 5, 5}, {"0 unlimited", Long(0), 7, 6}, {"1", Long(1), 1, 1},
      {"3", Long(3), 3, 3},           {"negative", Long(-2), 1, 1},
  };
  for (const Case& c : cases) {
    // Items() counts what the sink holds, so the events of the case before have to go first.
    s().sink.events.clear();
    ASSERT_EQ(LoopFiles(base, c.level), 0) << c.name;
    size_t files = 0, folders = 0;
    for (const std::string& item : Items()) (item[0] == '2' ? files : folders)++;
    EXPECT_EQ(files, c.files) << c.name;
    EXPECT_EQ(folders, c.folders) << c.name;
  }
}

TEST_F(Jobs, SkipAndRenameInLoopItem) {
  std::string remote = RemoteDir("skip");
  RemoteDir("skip/kept");
  RemoteDir("skip/skipped");
  sshd().WriteRootFile("skip/a.txt", "a");
  sshd().WriteRootFile("skip/kept/k.txt", "k");
  sshd().WriteRootFile("skip/skipped/s.txt", "s");
  std::string local = LocalPath("skip");
  onItem = [&](std::string& l, std::string&, LONG, VARIANT_BOOL& skip) {
    // Skipping a folder also leaves out what is below it: neither "skipped" nor its s.txt may
    // appear in the result.
    if (l == local + "/skipped") skip = VARIANT_TRUE;
    if (l == local + "/a.txt") l = local + "/renamed.txt";
  };
  ASSERT_EQ(GetFiles(local, remote, Missing()), 0);
  EXPECT_EQ(Contents(local), (std::map<std::string, std::string>{
                                 {"kept/", ""},
                                 {"kept/k.txt", Sha256("k")},
                                 {"renamed.txt", Sha256("a")},
                             }));
}

TEST_F(Jobs, ExistingTargets) {
  // Local files are overwritten.
  std::string remote = RemoteDir("existing");
  sshd().WriteRootFile("existing/a.txt", "new");
  std::string local = LocalPath("existing");
  // The old text is longer on purpose: if the file were overwritten without being cut, "new and
  // longer" would remain.
  LocalFile(local + "/a.txt", "old and longer");
  ASSERT_EQ(GetFiles(local, remote, Missing()), 0);
  EXPECT_EQ(ReadLocal(local + "/a.txt"), "new");

  // An existing remote folder: its MakeDir fails, which ends the job unless the host clears it.
  std::string up = LocalPath("existing-up");
  LocalFile(up + "/sub/b.txt", "b");
  RemoteDir("existing-up/sub");
  std::string target = sshd().RootPath("existing-up");
  EXPECT_EQ(PutFiles(up, target, Missing()), 30018);
  // The single error is for "sub". The target folder exists just as well, but as the starting
  // folder it causes no error.
  EXPECT_EQ(Errors(target + "/"), (std::vector<std::string>{"0 30018 " + up + "/sub sub"}));
  // The server's root lies on this machine, so its files can be checked with the local helpers.
  EXPECT_FALSE(LocalExists(target + "/sub/b.txt"));
  onError = [](const std::string&, LONG& code) { code = 0; };
  EXPECT_EQ(PutFiles(up, target, Missing()), 0);
  EXPECT_EQ(sshd().ReadRootFile("existing-up/sub/b.txt"), "b");
}

TEST_F(Jobs, AFileTheServerRefusesInTheMiddle) {
  std::string remote = RemoteDir("refused");
  for (const char* name : {"1.txt", "2-locked.txt", "3.txt"}) {
    sshd().WriteRootFile(std::string("refused/") + name, name);
  }
  // Mode 0 takes the read right even from the owner, so the server's open fails, provided it does
  // not run as root.
  chmod(sshd().RootPath("refused/2-locked.txt").c_str(), 0);
  for (bool clear : {false, true}) {
    for (bool blocking : {true, false}) {
      SCOPED_TRACE(std::string(clear ? "cleared" : "not cleared") +
                   (blocking ? ", blocking" : ", non-blocking"));
      s().sink.events.clear();
      s().SetBlocking(blocking);
      onError = [clear](const std::string&, LONG& code) {
        if (clear) code = 0;
      };
      // A folder per round, from "refused-nb" to "refused-cn", so that files from an earlier round
      // cannot pass for files of this one.
      std::string local =
          LocalPath(std::string("refused-") + (clear ? "c" : "n") + (blocking ? "b" : "n"));
      EXPECT_EQ(GetFiles(local, remote, Missing()), clear ? 0 : 30018);
      EXPECT_EQ(Errors(local + "/"),
                (std::vector<std::string>{"2 30018 2-locked.txt " + remote + "/2-locked.txt"}));
      // The listing's order decides which files come after the refused one.
      bool after = false;
      for (const std::string& item : Items(local + "/")) {
        // An item reads "2 1.txt /remote/path". The name starts at 2 and the next space is at 7,
        // so five characters are taken: "1.txt".
        std::string name = item.substr(2, item.find(' ', 2) - 2);
        if (name == "2-locked.txt") {
          after = true;
        } else {
          // Files before the refused one must have arrived in each case; files after it may be
          // there only if the error was cleared.
          EXPECT_EQ(LocalExists(local + "/" + name), clear || !after) << name;
        }
      }
      EXPECT_EQ(Dones(), 1u);
    }
  }
}

TEST_F(Jobs, MissingStartingFoldersFail) {
  std::string nowhere = sshd().RootPath("no-such-folder");
  EXPECT_EQ(GetFiles(LocalPath("m"), nowhere, Missing()), 30018);
  // The starting folder itself is reported as a folder, type 0, and both paths carry a slash at
  // the end.
  EXPECT_EQ(Errors(),
            (std::vector<std::string>{"0 30018 " + LocalPath("m") + "/ " + nowhere + "/"}));
  EXPECT_EQ(LoopFiles(nowhere, Missing()), 30018);
  EXPECT_EQ(DeleteFiles(nowhere, Missing()), 30018);
  // A mistyped local folder is no successful upload of nothing.
  s().SetBlocking(false);
  // The code differs from the 30018 above, since here it is the local side that is missing and not
  // the server that refuses.
  EXPECT_EQ(PutFiles(LocalPath("mistyped"), RemoteDir("target"), Missing()), 30009);
  EXPECT_EQ(s().Last(DISPID_EVENT_Done).numbers.at(0), 30009);
}

TEST_F(Jobs, TheGateWhileAJobRuns) {
  std::string remote = RemoteDir("gate");
  for (int i = 0; i < 20; ++i) sshd().WriteRootFile("gate/f" + std::to_string(i), "x");
  s().SetBlocking(false);
  auto l = Path(LocalPath("gate")), r = Path(remote);
  // Called directly and not through Run, so control comes back as soon as the job has started.
  // S_OK says no more than that; the result arrives with Done once the messages are pumped.
  ASSERT_EQ(s()->GetFiles(**l, **r, Missing()), S_OK);
  // Another job, and a single method, are refused while it runs.
  EXPECT_EQ(SftpSession::CodeOf(s()->LoopFiles(**r, Missing())), 30007);
  EXPECT_EQ(SftpSession::CodeOf(s()->ListNames(**r)), 30007);
  ASSERT_TRUE(PumpUntil([&] { return Dones() > 0; }, kPumpLimit));
  EXPECT_EQ(s().Last(DISPID_EVENT_Done).numbers.at(0), 0);
  EXPECT_EQ(Items().size(), 20u);
  // No second Done follows.
  EXPECT_FALSE(PumpUntil([&] { return Dones() > 1; }, std::chrono::milliseconds(200)));
  // A handler that starts another job meets the gate too.
  s().SetBlocking(true);
  // So does a single method, which would take the place of the job's next operation.
  int nested = 0, single = 0;
  onItem = [&](std::string&, std::string&, LONG, VARIANT_BOOL&) {
    nested = SftpSession::CodeOf(s()->LoopFiles(**r, Missing()));
    single = SftpSession::CodeOf(s()->ListNames(**r));
  };
  s().sink.events.clear();
  EXPECT_EQ(GetFiles(LocalPath("gate-2"), remote, Missing()), 0);
  EXPECT_EQ(nested, 30007);
  EXPECT_EQ(single, 30007);
  // The refused calls from inside the handler must leave the job itself undisturbed: 20 files, no
  // errors.
  EXPECT_EQ(Items().size(), 20u);
  EXPECT_TRUE(Errors().empty());
  // Once the job is over, methods start again.
  EXPECT_EQ(Run([&] { return s()->ListNames(**r); }), 0);
}

TEST_F(Jobs, AConnectionLostInTheMiddleEndsTheJob) {
  std::string remote = RemoteDir("lost");
  for (int i = 0; i < 5; ++i) sshd().WriteRootFile("lost/f" + std::to_string(i), "x");
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "cleared" : "not cleared");
    SetUp();  // a fresh connection each time
    int items = 0;
    onItem = [&](std::string&, std::string&, LONG, VARIANT_BOOL&) {
      // The sessions end while the second file is being reported, so one file has already gone
      // through and the next operation meets a dead connection.
      if (++items == 2) sshd().EndSessions();
    };
    onError = [clear](const std::string&, LONG& code) {
      if (clear) code = 0;
    };
    int code = GetFiles(LocalPath(clear ? "lost-c" : "lost-n"), remote, Missing());
    std::vector<LONG> codes;
    // An entry starts with the one-digit type and a space. substr(2) drops both, and stol stops at
    // the space after the code.
    for (const std::string& error : Errors()) codes.push_back(std::stol(error.substr(2)));
    ASSERT_FALSE(codes.empty());
    // The operation under way ends with 30027; once cleared, each one after it fails at once.
    EXPECT_EQ(codes.front(), 30027);
    for (size_t i = 1; i < codes.size(); ++i) EXPECT_EQ(codes[i], 30006);
    // Without clearing, the first error is the job's result. With clearing, the job runs through
    // its remaining files and reports success although the connection is gone.
    EXPECT_EQ(code, clear ? 0 : 30027);
    EXPECT_EQ(Dones(), 1u);
  }
}

TEST_F(Jobs, AHostThatReleasesTheComponentInsideLoopItemStopsTheJob) {
  std::string remote = RemoteDir("released");
  for (int i = 0; i < 3; ++i) sshd().WriteRootFile("released/f" + std::to_string(i), "x");
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    SetUp();
    s().SetBlocking(blocking);
    onItem = [&](std::string&, std::string&, LONG, VARIANT_BOOL&) { s().ReleaseComponent(); };
    auto l = Path(LocalPath(blocking ? "released-b" : "released-n")), r = Path(remote);
    // Called directly because no Done follows a release, as the count below checks.
    HRESULT hr = s()->GetFiles(**l, **r, Missing());
    // Blocking: the call learns of it inside; non-blocking: the listing's end runs the item.
    EXPECT_EQ(hr, blocking ? E_FAIL : S_OK);
    // The condition is never met, so this simply pumps for 300 ms and gives a late event the
    // chance to show up before the counts are checked.
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(Items().size(), 1u);
    EXPECT_EQ(Dones(), 0u);
    onItem = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Links and special files
// ---------------------------------------------------------------------------------------------

TEST_F(Jobs, DeleteFilesRemovesLinksThemselvesAndNothingBehindThem) {
  std::string outside = RemoteDir("outside");
  sshd().WriteRootFile("outside/canary", "alive");
  std::string tree = RemoteDir("doomed/sub");
  std::string base = sshd().RootPath("doomed");
  sshd().WriteRootFile("doomed/sub/f", "f");
  ASSERT_EQ(symlink(outside.c_str(), (base + "/to-outside").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/canary").c_str(), (tree + "/to-canary").c_str()), 0);
  // A link to its own parent folder: a walk that followed it would come back to "sub" again and
  // again.
  ASSERT_EQ(symlink("..", (tree + "/up").c_str()), 0);
  // With no level limit, it is the treatment of links alone that has to end the walk and keep it
  // inside the tree.
  ASSERT_EQ(DeleteFiles(base, Long(0)), 0) << s().ErrorText();
  EXPECT_EQ(sshd().ReadRootFile("outside/canary"), "alive");
  // The job empties its starting folder but does not remove it.
  EXPECT_TRUE(fs::is_directory(base));
  EXPECT_TRUE(fs::is_empty(base));
}

TEST_F(Jobs, LinkCyclesEndAndRealFilesAreCopiedOnce) {
  std::string remote = RemoteDir("cycle/d");
  std::string base = sshd().RootPath("cycle");
  sshd().WriteRootFile("cycle/f", "f");
  sshd().WriteRootFile("cycle/d/g", "g");
  ASSERT_EQ(symlink(".", (base + "/self").c_str()), 0);
  ASSERT_EQ(symlink("..", (remote + "/up").c_str()), 0);
  ASSERT_EQ(symlink("g", (remote + "/to-g").c_str()), 0);
  std::string local = LocalPath("cycle");
  // No level limit here either, so the two cycles cannot be ended by the depth.
  ASSERT_EQ(GetFiles(local, base, Long(0)), 0) << s().ErrorText();
  // "self" and "up" leave no trace, neither folder nor copies. "to-g" arrives as a regular file
  // with the bytes of "g"; Contents would say "link" if a link had been made.
  EXPECT_EQ(Contents(local), (std::map<std::string, std::string>{
                                 {"d/", ""},
                                 {"d/g", Sha256("g")},
                                 {"d/to-g", Sha256("g")},
                                 {"f", Sha256("f")},
                             }));
  // The link to a file is tried as a folder first.
  auto items = Items(local + "/");
  // Type 1 marks that attempt, and it must be reported exactly once for "to-g".
  EXPECT_EQ(std::count_if(items.begin(), items.end(),
                          [](const std::string& item) { return item.rfind("1 d/to-g", 0) == 0; }),
            1);
}

TEST_F(Jobs, LocalPipeIsReportedAndNeverOpened) {
  std::string up = LocalPath("pipe");
  LocalFile(up + "/plain", "p");
  ASSERT_EQ(mkfifo((up + "/fifo").c_str(), 0644), 0);
  std::string remote = RemoteDir("pipe");
  // Clearing the error lets "plain" go up whichever of the two entries is listed first.
  onError = [](const std::string&, LONG& code) { code = 0; };
  ASSERT_EQ(PutFiles(up, remote, Missing()), 0);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"2 30053 " + up + "/fifo " + remote + "/fifo"}));
  EXPECT_EQ(sshd().ReadRootFile("pipe/plain"), "p");
  EXPECT_FALSE(LocalExists(remote + "/fifo"));
}

TEST_F(Jobs, LocalPipeInTheWayOfADownloadIsReportedAndNeverOpened) {
  std::string remote = RemoteDir("pipe-down");
  sshd().WriteRootFile("pipe-down/plain", "p");
  sshd().WriteRootFile("pipe-down/fifo", "f");
  std::string down = LocalPath("pipe-down");
  fs::create_directories(down);
  // The pipe stands where the download would write. Opening it for writing would wait until
  // someone reads from it.
  ASSERT_EQ(mkfifo((down + "/fifo").c_str(), 0644), 0);
  onError = [](const std::string&, LONG& code) { code = 0; };
  // Has to start after mkfifo, as it opens the pipe without creating it, and before the download.
  // If the job is still running after five seconds, its thread opens the pipe and so frees a
  // waiting open.
  PipeOpenGuard guard(down + "/fifo");
  ASSERT_EQ(GetFiles(down, remote, Missing()), 0) << s().ErrorText();
  EXPECT_FALSE(guard.End()) << "the download waited for a reader";
  EXPECT_EQ(Errors(), (std::vector<std::string>{"2 30053 " + down + "/fifo " + remote + "/fifo"}));
  EXPECT_EQ(ReadLocal(down + "/plain"), "p");
}

// Links planted in the target folder, before the job and while it runs, lead nowhere: the
// files they stand for are reported with LoopError 30072 and what lies behind them is untouched.
TEST_F(Jobs, LinksPlantedInTheTargetAreNeverFollowed) {
  std::string remote = RemoteDir("planted");
  RemoteDir("planted/sub");
  RemoteDir("planted/later");
  for (const char* name : {"a.bin", "b.bin", "c.bin", "sub/d.bin", "later/e.bin"}) {
    sshd().WriteRootFile(std::string("planted/") + name, std::string("remote ") + name);
  }
  const std::string down = LocalPath("planted"), outside = LocalPath("planted-outside");
  fs::create_directories(down);
  fs::create_directories(outside + "/elsewhere");
  LocalFile(outside + "/victim", "victim");
  // Planted before the job: one link in place of a file and one in place of a folder.
  fs::create_symlink(outside + "/victim", down + "/a.bin");
  fs::create_symlink(outside + "/elsewhere", down + "/sub");
  // While the job runs: a link in place of a file and of a folder, each just before its turn.
  onItem = [&](std::string& local, std::string&, LONG, VARIANT_BOOL&) {
    // LoopItem comes before the file is opened, so the link is in place when the download reaches
    // it.
    if (local == down + "/b.bin") fs::create_symlink(outside + "/victim", local);
    if (local == down + "/later") fs::create_symlink(outside + "/elsewhere", local);
  };
  onError = [](const std::string&, LONG& code) { code = 0; };
  ASSERT_EQ(GetFiles(down, remote, Missing()), 0) << s().ErrorText();
  std::vector<std::string> errors = Errors(down);
  // The order of the listing is not fixed, so the errors are sorted before the comparison.
  std::sort(errors.begin(), errors.end());
  // Four of the five files are refused and "c.bin" alone is fetched. For the linked folders, the
  // error is reported for the file below them and not for the folder.
  EXPECT_EQ(errors, (std::vector<std::string>{"2 30072 /a.bin " + remote + "/a.bin",
                                              "2 30072 /b.bin " + remote + "/b.bin",
                                              "2 30072 /later/e.bin " + remote + "/later/e.bin",
                                              "2 30072 /sub/d.bin " + remote + "/sub/d.bin"}));
  EXPECT_EQ(ReadLocal(outside + "/victim"), "victim");
  EXPECT_TRUE(fs::is_empty(outside + "/elsewhere"));
  EXPECT_EQ(ReadLocal(down + "/c.bin"), "remote c.bin");
}

TEST_F(Jobs, ABackslashIsPartOfTheNameBothWays) {
  std::string up = LocalPath("bs");
  LocalFile(up + "/..\\up.txt", "inside");
  // The target lies one level below "bs", so that a "..\" taken for the parent folder would put
  // the file at "bs/up.txt", where the check below would find it.
  std::string remote = RemoteDir("bs/in");
  ASSERT_EQ(PutFiles(up, remote, Missing()), 0);
  EXPECT_EQ(sshd().ReadRootFile("bs/in/..\\up.txt"), "inside");
  EXPECT_FALSE(LocalExists(sshd().RootPath("bs/up.txt")));
  std::string back = LocalPath("bs-back");
  ASSERT_EQ(GetFiles(back, remote, Missing()), 0);
  EXPECT_EQ(ReadLocal(back + "/..\\up.txt"), "inside");
  // A single entry means that the name was not split: no extra folder was made on the way back.
  EXPECT_EQ(Contents(back).size(), 1u);
}

}  // namespace
}  // namespace bvk::test
