// Feeds a peer's bytes to the identification exchange, the KEXINIT parser and negotiation, and
// the KEXDH_REPLY handler. The first input byte picks the target; for the identification
// exchange the second byte sets how the rest is split into reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "bvkSFTP.h"
#include "ssh/key_exchange.h"
#include "ssh/negotiation.h"
#include "ssh/version_exchange.h"
#include "tests/fuzz/quiet_kex_host.h"

namespace {

using namespace bvk;

using fuzz::QuietHost;

// Builds the fixed server side of the negotiation for FuzzKexDhReply. The payload starts at the
// 16-byte cookie with no message number in front, then holds the ten name lists in protocol order,
// the first-packet-follows flag and the reserved word.
std::string ServerKexInit() {
  ByteBuffer payload;
  payload.Append(std::string(16, 's'));
  for (const char* list : {"diffie-hellman-group1-sha1", "ssh-rsa,ssh-dss", "aes128-cbc",
                           "aes128-cbc", "hmac-sha1", "hmac-sha1", "none", "none", "", ""}) {
    payload.PutString(list);
  }
  payload.PutByte(0);
  payload.PutUint32(0);
  return std::string(payload.View());
}

void FuzzIdentification(std::string_view input) {
  if (input.empty()) return;
  // The step runs from 1 (byte 0) to 256 (byte 255), never 0, so each pass of the loop removes at
  // least one byte and the loop ends.
  size_t step = static_cast<uint8_t>(input[0]) + 1;
  input.remove_prefix(1);
  VersionExchange exchange;
  // Only a failure stops the feeding early: after kAccepted the remaining pieces still go in, so
  // bytes behind the identification line are covered too.
  while (!input.empty() && exchange.status() != VersionExchange::Status::kFailed) {
    std::string_view piece = input.substr(0, step);
    exchange.Feed(piece);
    input.remove_prefix(piece.size());
  }
  ByteBuffer prefix;
  if (exchange.status() == VersionExchange::Status::kAccepted) exchange.WriteHashPrefix(prefix);
  (void)exchange.ErrorOnClose();
}

void FuzzKexInit(std::string_view input) {
  KexInitLists lists;
  // Input that does not parse ends here, so the KeyExchange below only sees payloads ParseKexInit
  // accepted.
  if (!ParseKexInit(input, lists)) return;
  for (int encryption : {int{encAny}, int{encAES}, 9}) {
    int compression = 6;
    NegotiatedAlgorithms chosen;
    Negotiate(lists, encryption, compression, chosen);
  }
  QuietHost host;
  KeyExchange exchange(host, "SSH-2.0-Brenvik", "SSH-2.0-fuzz", 0);
  int compression = 6;
  exchange.HandleServerKexInit(input, encAny, compression);
}

void FuzzKexDhReply(std::string_view input, uint32_t flags) {
  QuietHost host;
  KeyExchange exchange(host, "SSH-2.0-Brenvik", "SSH-2.0-fuzz", flags);
  int compression = 0;
  // The reply handler needs a negotiated exchange first, so the fixed KEXINIT goes in before the
  // fuzzed bytes, which are the reply alone.
  if (exchange.HandleServerKexInit(ServerKexInit(), encAny, compression) !=
      KeyExchange::kContinue) {
    return;
  }
  if (exchange.HandleKexDhReply(input) == KeyExchange::kContinue) exchange.HandleNewKeys("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // For example, 6 gives 2, a reply without compatibility flags, and 7 gives 3, the same with
  // them.
  switch (data[0] % 4) {
    case 0:
      FuzzIdentification(input);
      break;
    case 1:
      FuzzKexInit(input);
      break;
    case 2:
      FuzzKexDhReply(input, 0);
      break;
    default:
      FuzzKexDhReply(input, compatRawSessionId | compatRawDssSignature | compatLegacyServer);
      break;
  }
  return 0;
}
