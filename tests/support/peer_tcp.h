// A plain TCP listener on 127.0.0.1 that greets every connection with fixed bytes (an HTTP
// answer, an identification line of the wrong kind) and then stays silent or closes. What
// clients send is kept for the test to inspect.
//
//   TcpPeer peer;
//   ASSERT_TRUE(peer.Start({.greeting = "SSH-1.5-x\r\n"}));
//   ... connect to peer.port() ...
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace bvk::test {

struct TcpPeerOptions {
  std::string greeting{};
  bool waitForData = false;         // send the greeting only after the client's first bytes
  bool closeAfterGreeting = false;  // close once the greeting is sent; else stay silent
  // After the greeting, one byte of this (over and over) every tricklePeriod without end.
  std::string trickle{};
  std::chrono::milliseconds tricklePeriod{500};
};

class TcpPeer {
 public:
  TcpPeer() = default;
  ~TcpPeer() { Stop(); }
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  bool Start(const TcpPeerOptions& options);
  void Stop();
  const char* host() const { return "127.0.0.1"; }
  int port() const { return port_; }
  int connections() const { return connections_; }
  std::string received() const;  // all bytes clients sent, in arrival order (at most 1 MiB)

 private:
  void Serve();

  TcpPeerOptions options_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // Stop writes here to end the thread's poll
  int port_ = -1;
  std::thread thread_;
  std::atomic<int> connections_{0};
  size_t trickled_ = 0;
  mutable std::mutex mutex_;
  std::string received_;
};

// A blocking client connection to 127.0.0.1 for checks that read a peer's raw bytes; every
// read has a deadline.
class LoopbackClient {
 public:
  LoopbackClient() = default;
  ~LoopbackClient() { Close(); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool Connect(int port, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  bool Send(const std::string& data);
  // Exactly `size` bytes, or false at the deadline or when the peer closes.
  bool Read(size_t size, std::string* data,
            std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Up to and including the next line feed (at most 64 KiB).
  bool ReadLine(std::string* line,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // True when the peer closes the connection before the deadline (bytes it sends meanwhile
  // are dropped).
  bool WaitForClose(std::chrono::milliseconds timeout);
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace bvk::test
