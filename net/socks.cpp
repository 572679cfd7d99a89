// The SOCKS handshakes.
#include "net/socks.h"

#include "base/error_numbers.h"
#include "base/secret_wipe.h"

namespace bvk {
namespace {

void PutPort(std::string& out, uint16_t port) {
  out.push_back(static_cast<char>(port >> 8));
  out.push_back(static_cast<char>(port & 0xFF));
}

void PutShortString(ByteBuffer& out, const std::string& text) {
  out.PutByte(static_cast<uint8_t>(text.size()));
  out.Append(text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SOCKS4 and SOCKS4a
// ---------------------------------------------------------------------------------------------

bool Socks4Handshake::Prepare(uint16_t port, const std::array<uint8_t, 4>& address,
                              const std::string& login, const std::string& hostname) {
  // The user id and host name end at their zero byte; one inside them would cut them short.
  if (login.find('\0') != std::string::npos || hostname.find('\0') != std::string::npos) {
    return false;
  }
  request_.clear();
  request_.push_back(static_cast<char>(kVersion));
  request_.push_back(static_cast<char>(kConnect));
  PutPort(request_, port);
  request_.append(reinterpret_cast<const char*>(address.data()), address.size());
  request_ += login;
  request_.push_back('\0');
  if (!hostname.empty()) {
    request_ += hostname;
    request_.push_back('\0');
  }
  return request_.size() <= kSocks4MaxRequest;
}

void Socks4Handshake::Start(ByteBuffer& output) {
  output.Append(request_);
  headRead_ = false;
  reply_.Expect(kReplyHead);
}

ProxyHandshake::Status Socks4Handshake::Feed(std::string_view input, size_t& consumed,
                                             ByteBuffer& /*output*/) {
  consumed = 0;
  if (status_ != Status::kNeedMore) return status_;
  if (!headRead_) {
    if (!reply_.Gather(input, consumed)) return status_;
    ByteBuffer& head = reply_.bytes();
    head.GetByte();  // the reply's version (0) is not examined
    if (head.GetByte() != kGranted) return Fail(kErrorProxyRejected);
    headRead_ = true;
    reply_.Expect(kReplyLength - kReplyHead);  // the port and address, not examined
  }
  if (!reply_.Gather(input, consumed)) return status_;
  return Open();
}

// ---------------------------------------------------------------------------------------------
// SOCKS5
// ---------------------------------------------------------------------------------------------

Socks5Handshake::~Socks5Handshake() {
  WipeSecret(login_);
  WipeSecret(password_);
}

bool Socks5Handshake::Prepare(const std::string& hostname, uint16_t port, const std::string& login,
                              const std::string& password) {
  hostname_ = hostname;
  port_ = port;
  login_ = login;
  password_ = password;
  return !hostname.empty() && hostname.size() <= kSocks5MaxField &&
         login.size() <= kSocks5MaxField && password.size() <= kSocks5MaxField;
}

void Socks5Handshake::Start(ByteBuffer& output) {
  // The greeting offers no authentication, GSSAPI, user name and password, challenge-handshake
  // and the first private method; only the first and the third are carried out.
  static constexpr uint8_t kGreeting[] = {kVersion, 5,   kMethodNone, 0x01, kMethodUserPassword,
                                          0x03,     0x80};
  output.Append(kGreeting, sizeof kGreeting);
  phase_ = Phase::kMethod;
  reply_.Expect(2);
}

void Socks5Handshake::SendConnect(ByteBuffer& output) {
  // The host name goes to the proxy as it is; the proxy resolves it.
  output.PutByte(kVersion);
  output.PutByte(kCommandConnect);
  output.PutByte(0);
  output.PutByte(kAddressDomain);
  PutShortString(output, hostname_);
  output.PutByte(static_cast<uint8_t>(port_ >> 8));
  output.PutByte(static_cast<uint8_t>(port_ & 0xFF));
  phase_ = Phase::kConnectReply;
  subState_ = 3;
  reply_.Expect(kReplyHead);
}

ProxyHandshake::Status Socks5Handshake::TakeMethod(ByteBuffer& output) {
  ByteBuffer& reply = reply_.bytes();
  reply.GetByte();  // the version is not examined
  switch (reply.GetByte()) {
    case kMethodNone:
      // No credentials go out, even when a login is set.
      SendConnect(output);
      return status_;
    case kMethodUserPassword:
      output.PutByte(kUserPasswordVersion);
      PutShortString(output, login_);
      PutShortString(output, password_);
      WipeSecret(password_);
      phase_ = Phase::kVerdict;
      subState_ = 2;
      reply_.Expect(2);
      return status_;
    default:
      // 0xFF (nothing acceptable) or a method this client cannot carry out: waiting would
      // only end with the inactivity timer.
      return Fail(kErrorProxyClosed);
  }
}

ProxyHandshake::Status Socks5Handshake::Feed(std::string_view input, size_t& consumed,
                                             ByteBuffer& output) {
  consumed = 0;
  while (status_ == Status::kNeedMore) {
    if (!reply_.Gather(input, consumed)) return status_;
    ByteBuffer& reply = reply_.bytes();
    switch (phase_) {
      case Phase::kMethod:
        TakeMethod(output);
        break;
      case Phase::kVerdict:
        reply.GetByte();  // the sub-negotiation version is not examined
        if (reply.GetByte() != 0) return Fail(kErrorProxyRejected);
        SendConnect(output);
        break;
      case Phase::kConnectReply: {
        reply.GetByte();  // version
        uint8_t code = reply.GetByte();
        reply.GetByte();  // reserved
        uint8_t type = reply.GetByte();
        uint8_t first = reply.GetByte();
        if (code != kSucceeded) return Fail(kErrorProxyRejected);
        // The rest of the bound address and the port, which nothing here needs.
        uint32_t rest = 0;
        if (type == kAddressIPv4) {
          rest = 3 + 2;
        } else if (type == kAddressDomain) {
          rest = first + 2u;
        } else if (type == kAddressIPv6) {
          rest = 15 + 2;
        } else {
          // Without a known address type the end of the reply cannot be found, and the
          // server's bytes behind it would be taken for the reply's or the reply's for them.
          return Fail(kErrorProxyRejected);
        }
        phase_ = Phase::kBoundAddress;
        reply_.Expect(rest);
        break;
      }
      case Phase::kBoundAddress:
        return Open();
    }
  }
  return status_;
}

}  // namespace bvk
