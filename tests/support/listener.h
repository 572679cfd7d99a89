// TCP endpoints on 127.0.0.1 for connection tests: the bound or listening socket every peer of
// the tests starts from, a listener that takes connections and never speaks, and a port that
// refuses every connection.
#pragma once

#include <chrono>
#include <vector>

namespace bvk::test {

// A TCP socket bound to 127.0.0.1 at a free port the system chooses: its descriptor with `port`
// filled in, or -1 (errno telling why).
int BindLoopback(int& port);
// The same socket listening, with room for `backlog` connections waiting to be accepted.
int ListenOnLoopback(int backlog, int& port);

// Listens on 127.0.0.1 at a free port. The kernel completes each handshake, so a client's
// connect succeeds; nothing is ever sent unless a test asks for it.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int Port() const { return port_; }
  // Takes the next waiting connection (bounded by `wait`); its descriptor, or -1.
  int Accept(std::chrono::milliseconds wait);

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

// A port on 127.0.0.1 that is bound but not listening: connecting to it is refused.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int Port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace bvk::test
