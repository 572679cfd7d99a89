// The handshake a proxy runs before the tunnel to the SSH server is open, as an object over
// bytes: it says what to send first, takes what the proxy answers in pieces of any size and
// says what to send next, when the tunnel is open and how many of the bytes it was given were
// the proxy's. It never touches a socket; ProxyConnector moves the bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"

namespace bvk {

class ProxyHandshake {
 public:
  enum class Status { kNeedMore, kOpen, kFailed };

  // Progress as the connection object counts it: 1 until the proxy's first answer is read,
  // 2 while credentials or the authenticated request wait for their answer, 3 while the
  // CONNECT request waits (SOCKS5) or the authenticated request (NTLM), 4 once open.
  static constexpr int kOpenSubState = 4;

  virtual ~ProxyHandshake() = default;

  // The first bytes for the proxy, appended to `output` once the connection to it is up.
  virtual void Start(ByteBuffer& output) = 0;
  // Takes the proxy's bytes. `consumed` is set to how many of them were the proxy's; with
  // kOpen, the bytes behind them belong to the SSH server. Bytes to send next are appended to
  // `output`. Once kOpen or kFailed is returned, no more bytes are taken.
  virtual Status Feed(std::string_view input, size_t& consumed, ByteBuffer& output) = 0;

  Status status() const { return status_; }
  // With kFailed: the component's error number for the failure.
  int error() const { return error_; }
  int SubState() const { return subState_; }

 protected:
  Status Fail(int code) {
    error_ = code;
    return status_ = Status::kFailed;
  }
  Status Open() {
    subState_ = kOpenSubState;
    return status_ = Status::kOpen;
  }

  Status status_ = Status::kNeedMore;
  int error_ = 0;
  int subState_ = 1;
};

// Fixed parts of a proxy's reply arrive in pieces of any size: this gathers exactly `need`
// bytes of `input` from `at` on, moving `at` past what it took. True once all have come.
class ReplyPiece {
 public:
  void Expect(uint32_t need) {
    bytes_.Reset();
    need_ = need;
  }
  bool Gather(std::string_view input, size_t& at) {
    uint32_t missing = need_ - bytes_.Length();
    size_t take = std::min<size_t>(missing, input.size() - at);
    bytes_.Append(input.data() + at, static_cast<uint32_t>(take));
    at += take;
    return bytes_.Length() == need_;
  }
  // The gathered bytes, read through the buffer's getters.
  ByteBuffer& bytes() { return bytes_; }

 private:
  ByteBuffer bytes_;
  uint32_t need_ = 0;
};

}  // namespace bvk
