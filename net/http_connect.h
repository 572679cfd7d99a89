// HTTP CONNECT through a web proxy (HTTP/1.0 request, RFC 9110 §9.3.6), with Basic
// credentials (RFC 7617) or with NTLM, whose negotiate, challenge and authenticate messages
// ride on the Proxy-Authorization and Proxy-Authenticate header lines of one connection.
#pragma once

#include <cstdint>
#include <string>

#include "net/ntlm.h"
#include "net/proxy_handshake.h"

namespace bvk {

class HttpConnectHandshake : public ProxyHandshake {
 public:
  // A reply header longer than this, or a body to skip longer than this, is not a proxy's
  // answer to CONNECT: the attempt ends instead of holding or reading it all.
  static constexpr size_t kMaxReplyHeader = 64 * 1024;
  static constexpr uint64_t kMaxSkippedBody = 64 * 1024;

  ~HttpConnectHandshake() override;

  // Basic credentials go out when the login or the password is not empty. False when the host
  // name cannot stand in a request line.
  bool PrepareBasic(const std::string& hostname, uint16_t port, const std::string& login,
                    const std::string& password);
  // NTLM: the login may be DOMAIN\user; the workstation is the name this machine gives itself.
  bool PrepareNtlm(const std::string& hostname, uint16_t port, std::u16string_view login,
                   std::u16string_view password, std::u16string_view workstation);

  void Start(ByteBuffer& output) override;
  Status Feed(std::string_view input, size_t& consumed, ByteBuffer& output) override;

  // The status code of the last reply header read (0 before one).
  int LastStatus() const { return lastStatus_; }

 private:
  enum class Mode { kBasic, kNtlm };
  enum class Phase { kHeader, kBody };

  bool PrepareTarget(const std::string& hostname, uint16_t port);
  void AppendRequestStart(ByteBuffer& output) const;
  // A whole reply header, its empty line included, is in header_.
  Status TakeHeader(ByteBuffer& output);
  Status TakeChallenge(ByteBuffer& output, uint64_t bodyLength, const std::string& challenge);
  void ForgetSecrets();

  Mode mode_ = Mode::kBasic;
  std::string target_;            // host:port
  std::string hostname_;          // for the Host line
  std::string basicCredentials_;  // login:password, empty when none are set
  std::u16string domain_;
  std::u16string user_;
  std::u16string password_;
  std::u16string workstation_;
  bool ntlmCredentials_ = false;

  Phase phase_ = Phase::kHeader;
  std::string header_;
  size_t lineStart_ = 0;  // where the line being read began in header_
  uint64_t bodyToSkip_ = 0;
  int lastStatus_ = 0;
};

// The status code of an HTTP status line ("HTTP/1.1 407 Proxy Authentication Required"), or
// -1 when the line is not one.
int HttpStatusOf(std::string_view line);

}  // namespace bvk
