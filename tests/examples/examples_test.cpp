// The example hosts of examples/, run as a user would run them against the private sshd, so
// they cannot rot: each must finish with status 0 and print what it promises.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/peer_sshd.h"

namespace {

using bvk::test::RunCommand;

// Runs each example program as a child process against one private SSH server and judges it by
// exit status, printed text and the files it leaves. The server is static, started once per suite
// and shared by its tests, so files put in its root stay there for later tests. Run supplies the
// connection details through environment variables, leaving argv for what each example takes.
class Examples : public ::testing::Test {
 protected:
  // The derived ThreeAtOnce suite inherits this hook, and GoogleTest calls it once per suite, so
  // that suite starts a server of its own.
  static void SetUpTestSuite() {
    sshd_ = new bvk::test::SshdPeer;
    ASSERT_TRUE(sshd_->Start());
  }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }

  // The port is known only once the server has started, so the known-hosts file is written here,
  // anew on each call. It must be closed before the command starts, or its lines could still sit
  // in the stdio buffer.
  bvk::test::CommandResult Run(std::vector<std::string> argv) {
    // The native examples check the host key: a known-hosts file that lists the server's.
    const std::string name = "[127.0.0.1]:" + std::to_string(sshd_->port()) + " ";
    {
      FILE* f = fopen(knownHosts_.Path("known_hosts").c_str(), "w");
      if (f != nullptr) {
        // Each key type gets its own line, so the check finds a match whichever of the two the
        // server presents.
        for (bvk::test::PeerKeyType type :
             {bvk::test::PeerKeyType::Rsa, bvk::test::PeerKeyType::Dss}) {
          fprintf(f, "%s%s\n", name.c_str(), sshd_->hostKey(type).publicLine.c_str());
        }
        fclose(f);
      }
    }
    return RunCommand(
        argv, bvk::test::milliseconds(60000), {},
        {"BVKSFTP_KNOWN_HOSTS=" + knownHosts_.Path("known_hosts"),
         "BVKSFTP_LIBRARY=" BVK_MODULE_PATH, "BVKSFTP_HOST=" + std::string(sshd_->host()),
         "BVKSFTP_PORT=" + std::to_string(sshd_->port()), "BVKSFTP_USER=" + sshd_->login(),
         "BVKSFTP_PASSWORD=" + sshd_->password()});
  }

  static bvk::test::SshdPeer* sshd_;
  // One folder per test, removed from use only with the fixture, so it outlasts the command that
  // reads it.
  bvk::test::PeerTempDir knownHosts_{"bvk-example-hosts"};
};

bvk::test::SshdPeer* Examples::sshd_ = nullptr;

TEST_F(Examples, BlockingTransferCopiesTheFileBothWays) {
  bvk::test::PeerTempDir local("bvk-example");
  const std::string data(100000, 'x');
  {
    FILE* f = fopen(local.Path("in.bin").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(data.data(), 1, data.size(), f);
    // Closing flushes the data; the child process would otherwise read a short file.
    fclose(f);
  }
  bvk::test::CommandResult r =
      Run({BVK_EXAMPLE_BLOCKING_TRANSFER, local.Path("in.bin"), "up.bin", local.Path("out.bin")});
  ASSERT_TRUE(r.ok()) << r.Describe();
  // Reading the server's copy directly tells a bad upload from a bad download.
  EXPECT_EQ(data, sshd_->ReadRootFile("up.bin"));
  FILE* f = fopen(local.Path("out.bin").c_str(), "rb");
  ASSERT_NE(nullptr, f);
  // One byte more than expected: an out.bin of 100001 bytes or longer fills the buffer and fails
  // the comparison, where an exact buffer would hide the extra tail.
  std::string copy(data.size() + 1, '\0');
  copy.resize(fread(copy.data(), 1, copy.size(), f));
  fclose(f);
  EXPECT_EQ(data, copy);
}

TEST_F(Examples, ErrorHandlingReportsTheServersRefusal) {
  // The refusal is the expected result here, so the example must still exit with status 0.
  bvk::test::CommandResult r = Run({BVK_EXAMPLE_ERROR_HANDLING, "no-such-file.txt"});
  ASSERT_TRUE(r.ok()) << r.Describe();
  EXPECT_NE(std::string::npos, r.output.find("MakeDir before Connect: not connected"));
  EXPECT_NE(std::string::npos, r.output.find("DeleteFile failed: error 30018"));
  EXPECT_NE(std::string::npos, r.output.find("server status 2"));  // no such file
}

TEST_F(Examples, NonBlockingEventsListTheFolder) {
  sshd_->WriteRootFile("listed-by-events.txt", "x");
  bvk::test::CommandResult r = Run({BVK_EXAMPLE_NONBLOCKING_EVENTS, "."});
  ASSERT_TRUE(r.ok()) << r.Describe();
  EXPECT_NE(std::string::npos, r.output.find("Connected: 0"));
  EXPECT_NE(std::string::npos, r.output.find("listed-by-events.txt"));
  EXPECT_NE(std::string::npos, r.output.find("Done: 0"));
}

TEST_F(Examples, ListingItemsShowsNamesAndSizes) {
  sshd_->WriteRootFile("sized.bin", std::string(1234, 'y'));
  bvk::test::CommandResult r = Run({BVK_EXAMPLE_LISTING_ITEMS, "."});
  ASSERT_TRUE(r.ok()) << r.Describe();
  EXPECT_NE(std::string::npos, r.output.find("sized.bin"));
  EXPECT_NE(std::string::npos, r.output.find("1234"));
}

TEST_F(Examples, NativeBlockingRunsTheWholeTask) {
  bvk::test::PeerTempDir local("bvk-example");
  const std::string data(70000, 'n');
  FILE* f = fopen(local.Path("in.bin").c_str(), "wb");
  ASSERT_NE(nullptr, f);
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  bvk::test::CommandResult r = Run(
      {BVK_EXAMPLE_NATIVE_BLOCKING, local.Path("in.bin"), "native-up.bin", local.Path("back.bin")});
  ASSERT_TRUE(r.ok()) << r.Describe();
  EXPECT_NE(std::string::npos, r.output.find("native-up.bin: 70000 bytes"));
  EXPECT_NE(std::string::npos, r.output.find("removed: "));
}

// The epoll example in C and the asyncio one in Python: three sessions on one thread.
class ThreeAtOnce : public Examples, public ::testing::WithParamInterface<const char*> {};

TEST_P(ThreeAtOnce, FetchesThreeFiles) {
  bvk::test::PeerTempDir local("bvk-example");
  std::vector<std::string> argv;
#if defined(__SANITIZE_ADDRESS__)
  // The interpreter cannot load a library built with the sanitizer unless its runtime is
  // preloaded into the interpreter itself.
  if (std::string(GetParam()).ends_with(".py")) GTEST_SKIP() << "Python under the sanitizer build";
#endif
  if (std::string(GetParam()).ends_with(".py")) argv.push_back("/usr/bin/python3");
  argv.push_back(GetParam());
  for (int i = 0; i < 3; ++i) {
    const std::string name = "three-" + std::to_string(i) + ".bin";
    // Sizes are 200000, 400000 and 600000 bytes, filled with '0', '1' and '2'. As no two lengths
    // agree, the size check below also catches files stored under each other's names.
    sshd_->WriteRootFile(name, std::string(200000 * (i + 1), char('0' + i)));
    // Arguments go in pairs, remote name and then local target.
    argv.push_back(name);
    argv.push_back(local.Path(name));
  }
  bvk::test::CommandResult r = Run(argv);
  ASSERT_TRUE(r.ok()) << r.Describe();
  for (int i = 0; i < 3; ++i) {
    const std::string name = "three-" + std::to_string(i) + ".bin";
    EXPECT_NE(std::string::npos, r.output.find("fetched " + name));
    FILE* copy = fopen(local.Path(name).c_str(), "rb");
    ASSERT_NE(nullptr, copy);
    fseek(copy, 0, SEEK_END);
    // The position at the end of the file is its length; the contents are not compared.
    EXPECT_EQ(200000 * (i + 1), ftell(copy));
    fclose(copy);
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, ThreeAtOnce,
                         ::testing::Values(BVK_EXAMPLE_NATIVE_EPOLL,
                                           BVK_SOURCE_DIR "/examples/python/native_asyncio.py"));

}  // namespace
