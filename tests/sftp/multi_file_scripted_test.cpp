// Multi-file jobs against a server that lists names no file system holds ("../escaped.txt",
// "/abs.txt", "a/b", "x/../../y", an empty name) beside real files and real link cycles
// (AsyncSSH, its listings widened by the fixture). Every such name is refused as an item, no
// request ever names it, nothing is written beside the local base or removed outside the tree,
// and the walk ends.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/sftp/sftp_session.h"
#include "tests/support/peer_scripted.h"

namespace bvk::test {
namespace {

namespace fs = std::filesystem;

const char* const kHostileNames[] = {"../escaped.txt", "/abs.txt", "a/b", "x/../../y", ""};
// The tree's two real folders list them; the links back into it are never listed.
constexpr size_t kRefusals = 2 * std::size(kHostileNames);

AsyncSshPeer& HostileServer() {
  static std::unique_ptr<AsyncSshPeer> server;
  if (!server) {
    server = std::make_unique<AsyncSshPeer>();
    AsyncSshOptions options;
    for (const char* name : kHostileNames) {
      bool folder = std::string_view(name).find("..") != std::string_view::npos &&
                    std::string_view(name).front() == 'x';
      options.extraNames.push_back(
          {.path = "hostile", .name = name, .permissions = folder ? 040755 : 0100644});
    }
    if (!server->Start(options)) ADD_FAILURE() << "asyncssh did not start";
  }
  return *server;
}

void Write(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  WriteLocal(path, bytes);
}

// A tree below the server's root: real files, "..\up.txt", a link to its own folder and one to
// its parent; canaries beside it that a request for a hostile name would reach.
void MakeTree(AsyncSshPeer& server, const std::string& name) {
  std::string root = server.RootPath(name);
  Write(root + "/ok.txt", "ok");
  Write(root + "/..\\up.txt", "inside");
  Write(root + "/d/g", "g");
  symlink(".", (root + "/loop").c_str());
  symlink("..", (root + "/d/up").c_str());
  Write(server.RootPath("escaped.txt"), "canary");
  Write(server.RootPath("abs.txt"), "canary");
}

class ScriptedJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = &HostileServer();
    ASSERT_TRUE(server_->running());
    client_ = std::make_unique<Client>();
    client_->Apply({.login = server_->login(), .password = server_->password()});
    ASSERT_EQ(client_->ConnectBlocking(server_->port()), S_OK) << server_->log();
    client_->com->put_Blocking(VARIANT_TRUE);
    client_->sink.events.clear();
    client_->sink.onEvent = [this](DISPID id, DISPPARAMS* params) {
      if (id == DISPID_EVENT_LoopError && clear_) *params->rgvarg[1].plVal = 0;
    };
  }

  std::vector<std::vector<LONG>> Numbers(DISPID id) const {
    std::vector<std::vector<LONG>> numbers;
    for (const Received& entry : client_->sink.events) {
      if (entry.id == id) numbers.push_back(entry.numbers);
    }
    return numbers;
  }
  // Every path the server was asked about.
  std::vector<std::string> RequestedPaths() const {
    std::vector<std::string> paths;
    for (const std::string& line : server_->Events("sftp")) {
      paths.push_back(line.substr(line.find('\t') + 1));
    }
    return paths;
  }
  static void ExpectNoHostileRequest(const std::vector<std::string>& paths) {
    EXPECT_FALSE(paths.empty());
    for (const std::string& path : paths) {
      EXPECT_EQ(path.find("escaped"), std::string::npos) << path;
      EXPECT_EQ(path.find("abs.txt"), std::string::npos) << path;
      EXPECT_EQ(path.find("a/b"), std::string::npos) << path;
      EXPECT_EQ(path.find("/x"), std::string::npos) << path;
      EXPECT_EQ(path.find("//"), std::string::npos) << path;
    }
  }

  AsyncSshPeer* server_ = nullptr;
  std::unique_ptr<Client> client_;
  bool clear_ = true;
  PeerTempDir local_{"bvk-hostile"};
};

TEST_F(ScriptedJobs, GetFilesRefusesHostileNamesAndEndsInLinkCycles) {
  MakeTree(*server_, "hostile");
  for (bool clear : {true, false}) {
    SCOPED_TRACE(clear ? "cleared" : "not cleared");
    clear_ = clear;
    client_->sink.events.clear();
    std::string local = local_.Path(clear ? "c/dl" : "n/dl");
    auto l = Path(local), r = Path("/hostile");
    HRESULT hr = client_->com->GetFiles(**l, **r, Long(0));
    EXPECT_EQ(SftpSession::CodeOf(hr), clear ? 0 : 30051);
    auto errors = Numbers(DISPID_EVENT_LoopError);
    ASSERT_EQ(errors.size(), clear ? kRefusals : 1u);
    for (const auto& error : errors) EXPECT_EQ(error.at(1), 30051);
    if (clear) {
      EXPECT_EQ(ReadLocal(local + "/ok.txt"), "ok");
      EXPECT_EQ(ReadLocal(local + "/..\\up.txt"), "inside");
      EXPECT_EQ(ReadLocal(local + "/d/g"), "g");
    }
    // Nothing beside the base, nothing through the links twice.
    for (const auto& entry : fs::directory_iterator(fs::path(local).parent_path())) {
      EXPECT_EQ(entry.path().filename(), "dl");
    }
    EXPECT_FALSE(LocalExists(local + "/loop/ok.txt"));
    EXPECT_FALSE(LocalExists(local + "/d/up/ok.txt"));
  }
  ExpectNoHostileRequest(RequestedPaths());
}

TEST_F(ScriptedJobs, DeleteFilesRemovesOnlyTheTree) {
  MakeTree(*server_, "hostile-doomed");
  std::string root = server_->RootPath("hostile-doomed");
  auto r = Path("/hostile-doomed");
  EXPECT_EQ(SftpSession::CodeOf(client_->com->DeleteFiles(**r, Long(0))), 0);
  EXPECT_EQ(Numbers(DISPID_EVENT_LoopError).size(), kRefusals);
  EXPECT_TRUE(fs::is_empty(root));
  EXPECT_EQ(ReadLocal(server_->RootPath("escaped.txt")), "canary");
  EXPECT_EQ(ReadLocal(server_->RootPath("abs.txt")), "canary");
  ExpectNoHostileRequest(RequestedPaths());
}

}  // namespace
}  // namespace bvk::test
