// The client's identification leaves as soon as the TCP connection is up, before the server
// has said anything: a server that never speaks still receives it.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "ssh/version_exchange.h"
#include "tests/component/component_host.h"
#include "tests/support/listener.h"

namespace bvk::test {
namespace {

// What arrives on `fd` within `wait`, up to `want` bytes.
std::string ReadFor(int fd, size_t want, std::chrono::milliseconds wait) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    PumpFor(std::chrono::milliseconds(10));
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 0) != 1) continue;
    char chunk[256];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

TEST(Identification, GoesOutBeforeTheServerSpeaks) {
  SilentListener listener;
  ComponentRef com;
  com.SetCredentials();
  Text host(u"127.0.0.1");
  ASSERT_EQ(com->Connect(*host, Long(listener.Port())), S_OK);
  int server = -1;
  for (int i = 0; i < 100 && server < 0; ++i) {
    PumpFor(std::chrono::milliseconds(20));
    server = listener.Accept(std::chrono::milliseconds(0));
  }
  ASSERT_GE(server, 0);
  EXPECT_EQ(ReadFor(server, kClientIdentificationLine.size(), std::chrono::seconds(5)),
            kClientIdentificationLine);
  EXPECT_EQ(com.State(), Connecting);
  ASSERT_EQ(com->Disconnect(), S_OK);
}

}  // namespace
}  // namespace bvk::test
