// A TCP relay on 127.0.0.1 in front of a real server that breaks the connection at a chosen
// point: after a given number of bytes in one direction it closes in order (FIN), resets
// (RST), or stops forwarding while keeping both sockets open (a server or link that froze).
// It counts what it forwarded, so a test can first measure a whole exchange and then cut at
// points inside it.
//
//   CutRelay relay;
//   ASSERT_TRUE(relay.Start(sshd.port(), {.kind = CutKind::Reset, .after = 700}));
//   ... connect to relay.port() ...
//   EXPECT_TRUE(relay.cut());
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace bvk::test {

enum class CutKind { None, Fin, Reset, Stall };

struct CutPoint {
  CutKind kind = CutKind::None;
  bool fromServer = true;  // count the server's bytes (else the client's)
  uint64_t after = 0;      // bytes forwarded in that direction before the cut
};

const char* CutKindName(CutKind kind);

class CutRelay {
 public:
  CutRelay() = default;
  ~CutRelay() { Stop(); }
  CutRelay(const CutRelay&) = delete;
  CutRelay& operator=(const CutRelay&) = delete;

  // Serves one client connection at a time, each cut the same way.
  bool Start(int upstreamPort, CutPoint cut);
  void Stop();
  int port() const { return port_; }
  bool cut() const { return cut_; }
  // Bytes forwarded from the server and from the client on the latest connection.
  uint64_t serverBytes() const { return serverBytes_; }
  uint64_t clientBytes() const { return clientBytes_; }

 private:
  void Serve();
  void Relay(int client);

  CutPoint point_;
  int upstreamPort_ = -1;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = -1;
  std::thread thread_;
  std::atomic<bool> cut_{false};
  std::atomic<uint64_t> serverBytes_{0};
  std::atomic<uint64_t> clientBytes_{0};
};

}  // namespace bvk::test
