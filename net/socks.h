// SOCKS4 and SOCKS4a (CONNECT with an IPv4 address or, 4a, a host name the proxy resolves) and
// SOCKS5 (RFC 1928; user name and password by RFC 1929; CONNECT by domain name).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "net/proxy_handshake.h"

namespace bvk {

// Largest SOCKS4 request: version, command, port, address, user id and (4a) host name with
// their zero bytes.
constexpr size_t kSocks4MaxRequest = 1024;
// RFC 1928 §5 and RFC 1929 §2: host name, user name and password carry a one-byte length.
constexpr size_t kSocks5MaxField = 255;

class Socks4Handshake : public ProxyHandshake {
 public:
  static constexpr uint8_t kVersion = 4;
  static constexpr uint8_t kConnect = 1;
  static constexpr uint8_t kGranted = 90;
  static constexpr uint32_t kReplyLength = 8;
  // The version and the code come first: a refusal is known from them, even when the proxy
  // closes before the rest of the reply.
  static constexpr uint32_t kReplyHead = 2;
  // SOCKS4a: the address 0.0.0.x (x not 0) asks the proxy to resolve the host name after the
  // user id.
  static constexpr std::array<uint8_t, 4> kSocks4aAddress = {0, 0, 0, 1};

  // SOCKS4 with `address` (network order); SOCKS4a when `hostname` is not empty. False when
  // the request would not fit or a text holds a zero byte.
  bool Prepare(uint16_t port, const std::array<uint8_t, 4>& address, const std::string& login,
               const std::string& hostname = {});
  void Start(ByteBuffer& output) override;
  Status Feed(std::string_view input, size_t& consumed, ByteBuffer& output) override;

 private:
  std::string request_;
  ReplyPiece reply_;
  bool headRead_ = false;
};

class Socks5Handshake : public ProxyHandshake {
 public:
  static constexpr uint8_t kVersion = 5;
  static constexpr uint8_t kMethodNone = 0x00;
  static constexpr uint8_t kMethodUserPassword = 0x02;
  static constexpr uint8_t kNoAcceptableMethod = 0xFF;
  static constexpr uint8_t kUserPasswordVersion = 1;
  static constexpr uint8_t kCommandConnect = 1;
  static constexpr uint8_t kAddressIPv4 = 1;
  static constexpr uint8_t kAddressDomain = 3;
  static constexpr uint8_t kAddressIPv6 = 4;
  static constexpr uint8_t kSucceeded = 0;
  // Version, reply, reserved, address type and the address's first byte.
  static constexpr uint32_t kReplyHead = 5;

  ~Socks5Handshake() override;
  // False when the host name, login or password is longer than a one-byte length allows.
  bool Prepare(const std::string& hostname, uint16_t port, const std::string& login,
               const std::string& password);
  void Start(ByteBuffer& output) override;
  Status Feed(std::string_view input, size_t& consumed, ByteBuffer& output) override;

 private:
  enum class Phase { kMethod, kVerdict, kConnectReply, kBoundAddress };
  Status TakeMethod(ByteBuffer& output);
  void SendConnect(ByteBuffer& output);

  std::string hostname_;
  uint16_t port_ = 0;
  std::string login_;
  std::string password_;
  Phase phase_ = Phase::kMethod;
  ReplyPiece reply_;
};

}  // namespace bvk
