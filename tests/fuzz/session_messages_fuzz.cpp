// Feeds arbitrary authentication and channel messages, as a server could send them, to the
// authentication and session-channel objects. Input: records of one selector byte, a two-byte
// big-endian length and that many body bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ssh/session_channel.h"
#include "ssh/user_auth.h"

namespace {

using bvk::ByteBuffer;
using bvk::HandlerResult;
using bvk::SessionChannel;
using bvk::UserAuth;

class NullHost : public UserAuth::Host, public SessionChannel::Host {
 public:
  void SendPayload(const ByteBuffer& payload) override { sentBytes += payload.Length(); }
  std::string_view SessionIdentifier() const override { return "01234567890123456789"; }
  uint32_t CompatibilityFlags() const override { return flags; }
  bool LoginChallenge(std::string_view prompt, std::string& response) override {
    response.append(prompt.substr(0, 8));
    return true;
  }
  void SubsystemStarted() override {}
  HandlerResult ChannelData(std::string_view data) override {
    sentBytes += data.size();
    // Now and then the subsystem answers its handshake.
    return !data.empty() && data[0] == 'V' ? bvk::kReaderReady : bvk::kHandlerContinue;
  }
  bool SubsystemReady() override { return true; }
  void ChannelClosedByServer() override {}

  uint64_t sentBytes = 0;
  uint32_t flags = 0;
};

HandlerResult Feed(UserAuth& auth, SessionChannel& channel, uint8_t selector, ByteBuffer& m) {
  switch (selector % 16) {
    case 0:
      return auth.OnServiceAccept(m);
    case 1:
      return auth.OnUserAuthFailure(m);
    case 2:
      return auth.OnUserAuthSuccess(m);
    case 3:
      return auth.OnUserAuthBanner(m);
    case 4:
      return auth.OnPkOkOrInfoRequest(m);
    case 5:
      channel.OpenChannel();
      return bvk::kHandlerContinue;
    case 6:
      return channel.OnChannelOpenConfirmation(m);
    case 7:
      return channel.OnChannelWindowAdjust(m);
    case 8:
      return channel.OnChannelData(m);
    case 9:
      return channel.OnChannelExtendedData(m);
    case 10:
      return channel.OnChannelEof(m);
    case 11:
      return channel.OnChannelClose(m);
    case 12:
      return channel.OnChannelRequest(m);
    case 13:
      return channel.OnChannelSuccess(m);
    case 14:
      return channel.Write(m.Data(), m.Length()) ? bvk::kHandlerContinue : 1;
    default:
      return channel.OnChannelFailure(m);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Declared before the two objects that are given it, so it is destroyed after them.
  NullHost host;
  host.flags = size > 0 ? data[0] & 7 : 0;
  UserAuth auth(host, {"user", "one\ntwo", authBoth, std::string()});
  // Multiplying by 256 spreads one byte over 0 to 65280.
  SessionChannel channel(host, size > 1 ? data[1] * 256u : 0);
  size_t at = 2;
  while (at + 3 <= size) {
    uint8_t selector = data[at];
    size_t length = (size_t{data[at + 1]} << 8) | data[at + 2];
    at += 3;
    // The loop condition keeps `at` within `size`, so the subtraction can't wrap. With size 10 and
    // a first record claiming 500 bytes, `at` is 5 here and the length becomes 5, which makes this
    // the last record.
    if (length > size - at) length = size - at;
    // A new buffer for each record keeps bytes that one handler left unread out of the next
    // message.
    ByteBuffer message;
    message.Append(data + at, static_cast<uint32_t>(length));
    at += length;
    // A failure would end the connection; the objects must still be safe to destroy.
    if (Feed(auth, channel, selector, message) != bvk::kHandlerContinue) break;
  }
  return 0;
}
