// How often the client calls into its host while a download runs: a reply should cost the
// abort question and the progress event, not a round of questions about what the client is
// doing itself. Counted over the replies of a 1 MiB download, one READ in flight and many.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "tests/sftp/engine_harness.h"
#include "tests/support/case_names.h"

namespace bvk::test {
namespace {

using ::bvk::test::PrintTo;

struct CallCase {
  const char* name;
  LONG requestsInFlight;
  LONG readBlockSize;
};

class EngineHostCallsTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(EngineHostCallsTest, AReplyCostsAHandfulOfHostCalls) {
  EngineHarness h;
  ASSERT_EQ(h.com->put_RequestsInFlight(GetParam().requestsInFlight), S_OK);
  ASSERT_EQ(h.com->put_ReadBlockSize(GetParam().readBlockSize), S_OK);
  std::string contents(1 << 20, '\0');
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 31 + i / 977);
  h.server.files["/data/file.bin"] = contents;
  char folder[] = "/tmp/bvk-engine-calls-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string local = std::string(folder) + "/copy.bin";

  SftpClient& client = h.Start();
  ASSERT_EQ(client.Download({.local = local, .remote = "/data/file.bin"}), S_OK);

  const uint64_t before = h.host->calls;
  const int replies = h.Run();
  const uint64_t during = h.host->calls - before;
  EXPECT_EQ(h.component->LastErrorCode(), 0);
  std::ifstream in(local, std::ios::binary);
  std::string copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(copied == contents) << "copied " << copied.size() << " bytes";
  ASSERT_GT(h.dataReplies, 0u);
  const double perReply = static_cast<double>(during) / replies;
  RecordProperty("host_calls_per_reply", std::to_string(perReply));
  std::cout << GetParam().name << ": " << during << " host calls over " << replies << " replies ("
            << h.dataReplies << " DATA), " << perReply << " a reply\n";
  // The abort question and the progress event for each DATA, and a few for the steps around.
  EXPECT_LE(perReply, 3.0);
  unlink(local.c_str());
  rmdir(folder);
}

INSTANTIATE_TEST_SUITE_P(Downloads, EngineHostCallsTest,
                         ::testing::Values(CallCase{"OneInFlight", 1, 32768},
                                           CallCase{"Pipelined", 16, 65536}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk::test
