// The hybrid post-quantum exchanges against an in-memory server written from the drafts: the
// server side encapsulates to the client's KEM key with this code's own encapsulation, runs
// ECDH through the library, signs H with an RSA host key, and may change its reply on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bvkSFTP.h"
#include "ssh/kex_hybrid.h"
#include "ssh/key_exchange.h"
#include "ssh/ml_kem.h"
#include "ssh/sntrup761.h"
#include "ssh/version_exchange.h"
#include "tests/ssh/kex_test_tools.h"
#include "tests/support/peer_keys.h"

namespace bvk {
namespace {

// The exchange under test and the hash input in Reply must both get this same line; if they
// differed, H would differ and even the honest reply would fail its signature check.
constexpr const char* kServerLine = "SSH-2.0-HybridServer";

// These edits are applied after H is computed and signed, so the signature still covers the
// unchanged values.
enum class Change { kNone, kCiphertextByte, kEcdhByte, kShortReply, kZeroX25519, kSignature };

// kemPublicKey is the offset that splits the client's value: the bytes before it are the KEM key,
// the rest is the ECDH key. The hash is used both for the combined secret and for H.
struct Method {
  const char* name;
  const char* hash;
  size_t kemPublicKey;
  const char* curve;  // null: X25519
};

constexpr Method kMethods[] = {
    {"mlkem768x25519-sha256", "SHA2-256", 1184, nullptr},
    {"sntrup761x25519-sha512", "SHA2-512", 1158, nullptr},
    {"sntrup761x25519-sha512@openssh.com", "SHA2-512", 1158, nullptr},
    {"mlkem768nistp256-sha256", "SHA2-256", 1184, "P-256"},
    {"mlkem1024nistp384-sha384", "SHA2-384", 1568, "P-384"},
};

// Accepts the host key and the algorithms, so a failing case can only come from a check inside the
// exchange. After the server's KEXINIT is handled, sent[0] is the client's KEXINIT and sent[1] its
// hybrid init.
class Host : public KeyExchange::Host {
 public:
  void SendPayload(const ByteBuffer& payload) override { sent.emplace_back(payload.View()); }
  bool HostFingerprint(const std::string&, bool& accept) override {
    accept = true;
    return true;
  }
  bool CryptoInformation(const struct CryptoInformation& information, bool& accept) override {
    keys = information.keys;
    accept = true;
    return true;
  }
  void NewKeysSent(NewKeys) override { ++keysSent; }
  HandlerResult NewKeysReceived(bool) override { return KeyExchange::kContinue; }

  std::vector<std::string> sent;
  std::string keys;
  int keysSent = 0;
};

// Returns the payload without its message number: a 16-byte cookie, ten name lists, a zero flag
// byte and a zero uint32. Reply builds it a second time for H, so the bytes must be the same on
// both calls; a random cookie here would break the signature.
std::string ServerKexInit(const char* method) {
  ByteBuffer payload;
  payload.Append(std::string(16, 'h'));
  for (const char* list : {method, "ssh-rsa", "aes128-ctr", "aes128-ctr", "hmac-sha2-256",
                           "hmac-sha2-256", "none", "none", "", ""}) {
    payload.PutString(list);
  }
  payload.PutByte(0);
  payload.PutUint32(0);
  return std::string(payload.View());
}

// The server's KEX_HYBRID_REPLY payload (after the message number) and its H.
std::string Reply(const Method& method, const std::string& clientKexInit,
                  const std::string& hybridInit, Change change, std::string& exchangeHash) {
  ByteBuffer init;
  init.Append(hybridInit);
  EXPECT_EQ(init.GetByte(), 30);
  std::string clientValue;
  EXPECT_TRUE(init.GetString(clientValue));
  // With mlkem768x25519 the client's value is 1184 + 32 = 1216 bytes, so bytes 0 to 1183 go to the
  // KEM and the last 32 to X25519.
  std::string kemKey = clientValue.substr(0, method.kemPublicKey);
  std::string ecdhKey = clientValue.substr(method.kemPublicKey);

  std::string ciphertext;
  uint8_t kemSecret[32];
  std::string m(32, 'm');
  bool sntrup = std::string(method.name).find("sntrup") == 0;
  if (sntrup) {
    EXPECT_TRUE(Sntrup761Encapsulate(kemKey, ciphertext, kemSecret));
  } else {
    // Only the 1568-byte key selects k1024; the two methods with 1184 bytes get k768.
    MlKemParameterSet set =
        method.kemPublicKey == 1568 ? MlKemParameterSet::k1024 : MlKemParameterSet::k768;
    EXPECT_TRUE(MlKemEncapsulate(set, kemKey, reinterpret_cast<const uint8_t*>(m.data()),
                                 ciphertext, kemSecret));
  }
  EcdhKeyPair server(method.curve);
  EXPECT_TRUE(server.Generate());
  std::string ecdhSecret;
  EXPECT_TRUE(server.Derive(ecdhKey, ecdhSecret));
  // The order is fixed: 32 bytes of KEM secret, then the ECDH secret. Swapping them would give
  // another K and so another H.
  std::string shared =
      Digest(method.hash, std::string(reinterpret_cast<char*>(kemSecret), 32) + ecdhSecret);
  std::string serverValue = ciphertext + server.PublicValue();

  PkeyPtr key = test::ReadPemKey(test::SharedHostKey(test::PeerKeyType::Rsa).privatePem);
  std::string blob = test::BlobOfPublicLine(test::SharedHostKey(test::PeerKeyType::Rsa).publicLine);
  ByteBuffer hashInput;
  hashInput.PutString(kClientIdentification);
  hashInput.PutString(kServerLine);
  hashInput.PutString(clientKexInit);
  // 0x14 is 20, the message number of KEXINIT, which ServerKexInit leaves out. The client's
  // payload was captured as sent and already starts with it.
  hashInput.PutString("\x14" + ServerKexInit(method.name));
  hashInput.PutString(blob);
  hashInput.PutString(clientValue);
  hashInput.PutString(serverValue);
  hashInput.PutString(shared);  // K as a string, not an mpint
  exchangeHash = Digest(method.hash, hashInput.View());
  // LibrarySign applies SHA-1 to H, as the ssh-rsa signature type requires, whichever hash
  // produced H.
  std::string signature = test::LibrarySign(key.get(), exchangeHash);

  switch (change) {
    case Change::kNone:
      break;
    case Change::kCiphertextByte:
      serverValue[ciphertext.size() / 2] ^= 0x10;
      break;
    case Change::kEcdhByte:
      // X25519: any other key; a NIST point: no longer the uncompressed form.
      serverValue[ciphertext.size() + (method.curve == nullptr ? 7 : 0)] ^= 0x01;
      break;
    case Change::kShortReply:
      serverValue.pop_back();
      break;
    case Change::kZeroX25519:
      // The server's X25519 key starts where the ciphertext ends, so the KEM half stays intact and
      // still decapsulates.
      std::fill(serverValue.begin() + ciphertext.size(), serverValue.end(), '\0');
      break;
    case Change::kSignature:
      signature[9] ^= 0x01;
      break;
  }
  ByteBuffer signatureBlob;
  signatureBlob.PutString("ssh-rsa");
  signatureBlob.PutString(signature);
  ByteBuffer reply;
  reply.PutString(blob);
  reply.PutString(serverValue);
  reply.PutString(signatureBlob.View());
  return std::string(reply.View());
}

struct Case {
  const char* label;
  Change change;
  HandlerResult result;
  const char* failure;  // after "<method>: "
};

TEST(HybridKexTest, HonestRepliesAgreeAndChangedOnesEndWith30011NamingTheExchange) {
  const Case cases[] = {
      {"Honest", Change::kNone, KeyExchange::kContinue, ""},
      {"CiphertextByte", Change::kCiphertextByte, kErrorInvalidData,
       "the server's ciphertext does not decapsulate"},
      {"ShortReply", Change::kShortReply, kErrorInvalidData, "the server's reply has "},
      {"Signature", Change::kSignature, kErrorInvalidData,
       "the server's signature does not verify"},
  };
  for (const Method& method : kMethods) {
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // A changed X25519 key is still usable, so the client derives another K and the mismatch only
    // shows at the signature. A damaged NIST point fails under a message of which only the start
    // is compared.
    all.push_back(
        {"EcdhByte", Change::kEcdhByte, kErrorInvalidData,
         method.curve == nullptr ? "the server's signature does not verify" : "the server's "});
    if (method.curve == nullptr) {
      all.push_back({"ZeroX25519", Change::kZeroX25519, kErrorInvalidData,
                     "the server's X25519 key is not acceptable"});
    }
    for (const Case& c : all) {
      SCOPED_TRACE(std::string(method.name) + " " + c.label);
      // A new host and exchange for each case keep a failed exchange from affecting the next one.
      Host host;
      KeyExchange exchange(host, std::string(kClientIdentification), kServerLine, 0);
      int compression = 0;
      ASSERT_EQ(exchange.HandleServerKexInit(ServerKexInit(method.name), encAny, compression,
                                             kPolicyModernFirst),
                KeyExchange::kContinue);
      ASSERT_EQ(host.sent.size(), 2u);
      EXPECT_EQ(exchange.Negotiated().kex, method.name);
      std::string hash;
      std::string reply = Reply(method, host.sent[0], host.sent[1], c.change, hash);
      EXPECT_EQ(exchange.HandleKexDhReply(reply), c.result);
      if (c.result == KeyExchange::kContinue) {
        EXPECT_EQ(exchange.ExchangeHash(), hash);
        EXPECT_EQ(host.keysSent, 1);
        EXPECT_EQ(exchange.HandleNewKeys(""), KeyExchange::kContinue);
        EXPECT_EQ(host.keys, std::string("ssh-rsa, ") + method.name);
      } else {
        EXPECT_EQ(host.keysSent, 0);
        // rfind with position 0 tests for a prefix, so a message may go on with details such as
        // lengths after the expected text.
        EXPECT_EQ(
            exchange.FailureDescription().rfind(std::string(method.name) + ": " + c.failure, 0), 0u)
            << exchange.FailureDescription();
      }
    }
  }
}

}  // namespace
}  // namespace bvk
