// The key-exchange methods and host keys with a peer's bytes: a server KEXINIT with any names
// under every AlgorithmPolicy, and the method messages a server answers with (group exchange
// GROUP and REPLY, ECDH and X25519 replies, the hybrid post-quantum replies (ML-KEM and
// sntrup761 ciphertexts beside the ECDH key), the larger fixed groups), each carrying a host key
// and signature of any of the modern types. The first input byte picks the target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "bvkSFTP.h"
#include "ssh/key_exchange.h"
#include "ssh/negotiation.h"
#include "tests/fuzz/quiet_kex_host.h"

namespace {

using namespace bvk;

using fuzz::QuietHost;

constexpr const char* kMethods[] = {
    "mlkem768x25519-sha256",
    "sntrup761x25519-sha512",
    "mlkem768nistp256-sha256",
    "mlkem1024nistp384-sha384",
    "curve25519-sha256",
    "ecdh-sha2-nistp256",
    "ecdh-sha2-nistp384",
    "ecdh-sha2-nistp521",
    "diffie-hellman-group-exchange-sha256",
    "diffie-hellman-group14-sha256",
};
constexpr const char* kHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
    "rsa-sha2-256";

std::string ServerKexInit(const char* method, const char* cipher) {
  ByteBuffer payload;
  payload.Append(std::string(16, 's'));
  std::string kex = std::string(method) + ",kex-strict-s-v00@openssh.com";
  for (const char* list : {kex.c_str(), kHostKeys, cipher, cipher, "hmac-sha2-256-etm@openssh.com",
                           "hmac-sha2-512", "zlib@openssh.com,none", "none", "", ""}) {
    payload.PutString(list);
  }
  payload.PutByte(0);
  payload.PutUint32(0);
  return std::string(payload.View());
}

void FuzzKexInit(std::string_view input) {
  for (int policy : {kPolicyDefault, kPolicyModernFirst, kPolicyModernOnly}) {
    KexInitLists lists;
    if (!ParseKexInit(input, lists)) return;
    int compression = 6;
    NegotiatedAlgorithms chosen;
    Negotiate(lists, encAES256, compression, chosen, policy);
    QuietHost host;
    KeyExchange exchange(host, "SSH-2.0-Brenvik", "SSH-2.0-fuzz", 0);
    compression = 6;
    exchange.HandleServerKexInit(input, encAny, compression, policy);
  }
}

// The messages after the client's first method message: each as a two-byte length and the
// payload; the last one takes the rest.
void FuzzMethod(const char* method, bool chacha, std::string_view input) {
  QuietHost host;
  KeyExchange exchange(host, "SSH-2.0-Brenvik", "SSH-2.0-fuzz", 0);
  int compression = 0;
  std::string kexInit =
      ServerKexInit(method, chacha ? "chacha20-poly1305@openssh.com" : "aes256-gcm@openssh.com");
  if (exchange.HandleServerKexInit(kexInit, encAny, compression, kPolicyModernOnly) !=
      KeyExchange::kContinue) {
    return;
  }
  for (int message = 0; message < 2 && !input.empty(); ++message) {
    uint8_t number = static_cast<uint8_t>(30 + (static_cast<uint8_t>(input[0]) % 4));
    input.remove_prefix(1);
    std::string_view payload = input;
    if (message == 0 && input.size() >= 2) {
      size_t length = static_cast<uint8_t>(input[0]) << 8 | static_cast<uint8_t>(input[1]);
      payload = input.substr(2, length);
      input.remove_prefix(std::min(input.size(), length + 2));
    } else {
      input = {};
    }
    HandlerResult result = exchange.HandleKexMessage(number, payload);
    if (result != KeyExchange::kContinue) return;
    if (!exchange.InProgress() || !exchange.HoldsOutgoingTraffic()) break;
  }
  if (!exchange.HoldsOutgoingTraffic() && exchange.InProgress()) exchange.HandleNewKeys("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr size_t kTargets = 1 + 2 * std::size(kMethods);
  size_t target = data[0] % kTargets;
  if (target == 0) {
    FuzzKexInit(input);
  } else {
    size_t method = (target - 1) / 2;
    FuzzMethod(kMethods[method], (target - 1) % 2 == 1, input);
  }
  return 0;
}
