/*
 * Runs the client's key exchange against a server built in memory from OpenSSL primitives, after
 * checking the Diffie-Hellman group and key derivation on their own. A Scenario describes one run;
 * TestServer and RecordingHost both read it, the first to shape its reply, the second to answer
 * the exchange's questions. RunExchange passes the server's KEXINIT to the client, takes the
 * client's two payloads from the host and feeds the reply back; the test then calls HandleNewKeys.
 * The server computes H and the keys by itself, so agreement means that both sides hashed the same
 * bytes in the same order.
 */
#include "ssh/key_exchange.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <ostream>
#include <string>
#include <vector>

#include "bvkSFTP.h"
#include "ssh/version_exchange.h"
#include "tests/ssh/kex_test_tools.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_keys.h"

namespace bvk {
namespace {

using test::PeerKeyType;

// The loop variable is unsigned because a plain char may be negative and would then index before
// the table. The byte 0xC9 gives "c9".
std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// BN_hex2bn allocates the number because value starts as null; the returned pointer owns it.
BnPtr FromHex(const char* hex) {
  BIGNUM* value = nullptr;
  BN_hex2bn(&value, hex);
  return BnPtr(value);
}

// Goes straight to the library, so the server's hashes do not depend on the hashing code under
// test.
std::string LibrarySha1(std::string_view bytes) {
  unsigned char digest[20];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// ---- Diffie-Hellman group ------------------------------------------------------------------

TEST(DhGroup1Test, PrimeIsOakleyGroupTwo) {
  DhGroup1 group;
  // Passing null makes the library allocate a new number, which reference then owns and frees.
  BnPtr reference(BN_get_rfc2409_prime_1024(nullptr));
  EXPECT_EQ(BN_cmp(group.Prime(), reference.get()), 0);
  EXPECT_TRUE(BN_is_word(group.Generator(), 2));
}

TEST(DhGroup1Test, BothPartiesComputeTheSameSecret) {
  for (int round = 0; round < 4; ++round) {
    DhGroup1 client;
    DhGroup1 server;
    ASSERT_TRUE(client.GenerateKeyPair());
    ASSERT_TRUE(server.GenerateKeyPair());
    EXPECT_TRUE(client.PublicValueValid(client.PublicValue()));
    BnPtr clientSecret(BN_new());
    BnPtr serverSecret(BN_new());
    ASSERT_TRUE(client.SharedSecret(server.PublicValue(), clientSecret.get()));
    ASSERT_TRUE(server.SharedSecret(client.PublicValue(), serverSecret.get()));
    EXPECT_EQ(BN_cmp(clientSecret.get(), serverSecret.get()), 0);
    // The prime has 1024 bits, so a random secret of 800 bits or fewer is practically impossible;
    // a secret that short would point to a degenerate computation, which both sides could still
    // agree on.
    EXPECT_GT(BN_num_bits(clientSecret.get()), 800);
  }
}

// Walks the edges of the accepted range. A value with a single bit set is a power of the generator
// 2 with an obvious exponent and is refused, so 1 and 2 fail while 3, binary 11, passes. At the
// top, the prime minus 2 is the largest value accepted.
TEST(DhGroup1Test, PublicValueCheck) {
  DhGroup1 group;
  auto offset = [&](int delta) {
    BnPtr value(BN_dup(group.Prime()));
    // The word functions of the library take unsigned amounts, so the sign of delta selects
    // between subtracting and adding.
    if (delta < 0) BN_sub_word(value.get(), static_cast<BN_ULONG>(-delta));
    if (delta > 0) BN_add_word(value.get(), static_cast<BN_ULONG>(delta));
    return value;
  };
  BnPtr negative = FromHex("1234");
  BN_set_negative(negative.get(), 1);
  struct Case {
    const char* label;
    BnPtr value;
    bool valid;
  } cases[] = {
      {"Zero", FromHex("0"), false},
      {"One", FromHex("1"), false},
      {"Two", FromHex("2"), false},
      {"PowerOfTwo", FromHex("10000000000000000000000"), false},
      {"Three", FromHex("3"), true},
      {"TwoBitsSet", FromHex("10000000000000000000001"), true},
      {"Negative", std::move(negative), false},
      {"PrimeMinusTwo", offset(-2), true},
      {"PrimeMinusOne", offset(-1), false},
      {"Prime", offset(0), false},
      {"AbovePrime", offset(5), false},
  };
  for (const auto& c : cases) EXPECT_EQ(group.PublicValueValid(c.value.get()), c.valid) << c.label;
}

// ---- Key derivation ------------------------------------------------------------------------

TEST(DeriveKeyTest, KnownValues) {
  // K has its top bit set, so its mpint carries a leading zero byte.
  BnPtr k(FromHex(("80" + std::string(254, '1')).c_str()));
  // Both inputs have the 20 bytes of a SHA-1 digest: h runs from 0x01 to 0x14 and the session
  // identifier from 0xA0 to 0xB3. As they differ, swapping them would change the results.
  std::string h;
  std::string sessionId;
  for (int i = 1; i <= 20; ++i) h += static_cast<char>(i);
  for (int i = 0xA0; i < 0xB4; ++i) sessionId += static_cast<char>(i);
  // The lengths exercise the extension around SHA-1's 20 bytes: 16 cuts one digest short, 20 uses
  // it whole, 32 needs two and 64 needs four, that is 80 bytes cut to 64.
  struct Case {
    char letter;
    uint32_t length;
    const char* hex;
  } cases[] = {
      {'A', 16, "c92115cfc205bb75e9172a3362df5a87"},
      {'C', 32, "19d2f2b3a1095f1fc82633bc39c19b86f135c1df9f85449075bf585e23983134"},
      {'E', 20, "39333609cc709d98eba11fe62a89adc5a9ff98c3"},
      {'F', 64,
       "31d6709475a67b4c569af072c4170711f012e92a0be4e0e83d2f78ef97786927cd25af6d9657e17db6d85cf5"
       "b3ba0a80b0dedf535b3778b4cb9ab3321ce7a271"},
  };
  // DeriveKey takes K already encoded as an mpint, so the length prefix and the leading zero byte
  // are part of what is hashed.
  ByteBuffer mpintK;
  mpintK.PutMpint(k.get());
  for (const auto& c : cases) {
    std::string out(c.length, '\0');
    DeriveKey(mpintK.View(), h, sessionId, c.letter, c.length,
              reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(Hex(out), c.hex) << c.letter;
  }
}

// ---- A whole exchange against an in-memory server ------------------------------------------

constexpr const char* kServerLine = "SSH-2.0-TestServer";

// How the test server shapes its KEXDH_REPLY.
enum class Reply {
  kHonest,
  kTamperedSignature,
  kBareDssSignature,  // the 40 bytes without the signature blob
  kOtherKeyType,      // a blob of the host-key type that was not negotiated
  kForcedF,           // f replaced by forcedF (signature over the honest H)
  // Three bytes are cut from the end, so the last string announces more bytes than remain.
  kTruncated,
  // A well-formed blob whose type name is x509v3-sign-rsa, with 32 filler bytes in place of a key.
  kUnknownKeyType,
};

// TestServer and RecordingHost keep a reference to the scenario, so it must be declared before
// them and outlive them. The defaults describe an honest RSA run that is accepted throughout.
struct Scenario {
  PeerKeyType hostKey = PeerKeyType::Rsa;
  std::string hostKeyList = "ssh-rsa,ssh-dss";
  // The server puts aes128-cbc first, yet the tests expect 3des-cbc: in SSH the order of the
  // client's list decides.
  std::string cipherList = "aes128-cbc,3des-cbc";
  Reply reply = Reply::kHonest;
  uint32_t compatibilityFlags = 0;
  int encryption = encAny;
  bool acceptFingerprint = true;
  bool acceptCrypto = true;
  bool fTopBitSet = false;  // the mpint forms of f and K: with and without a leading zero
  // Read only when reply is kForcedF, and must be set then. As an owning pointer it also keeps a
  // Scenario from being copied.
  BnPtr forcedF;
};

// The server side: the library's primitives and the test's own hash input.
class TestServer {
 public:
  // Key and blob come from the same stored host key, so an honest signature verifies against the
  // blob sent with it.
  explicit TestServer(const Scenario& scenario) : scenario_(scenario) {
    key_ = test::ReadPemKey(test::SharedHostKey(scenario.hostKey).privatePem);
    blob_ = test::BlobOfPublicLine(test::SharedHostKey(scenario.hostKey).publicLine);
  }

  // The payload without its message number. The cookie is fixed because KexDhReply calls this
  // again for the hash input and must get the same bytes. The first method listed is group 14, but
  // KexDhReply only computes group 1 with SHA-1, so the exchange has to settle on the second name.
  std::string KexInit() const {
    ByteBuffer payload;
    payload.Append(std::string(16, 's'));
    for (const std::string& list :
         {std::string("diffie-hellman-group14-sha256,diffie-hellman-group1-sha1"),
          scenario_.hostKeyList, scenario_.cipherList, scenario_.cipherList,
          std::string("hmac-md5,hmac-sha1"), std::string("hmac-sha1"), std::string("none"),
          std::string("none"), std::string(), std::string()}) {
      payload.PutString(list);
    }
    payload.PutByte(0);
    payload.PutUint32(0);
    return std::string(payload.View());
  }

  // The reply to the client's KEXINIT and KEXDH_INIT payloads (message numbers first).
  std::string KexDhReply(const std::string& clientKexInit, const std::string& kexDhInit) {
    ByteBuffer init;
    init.Append(kexDhInit);
    EXPECT_EQ(init.GetByte(), SSH_MSG_KEXDH_INIT);
    BnPtr e(BN_new());
    EXPECT_GT(init.GetMpint(e.get()), 0u);
    // Nothing may follow e in the client's message.
    EXPECT_EQ(init.Length(), 0u);

    BnPtr p(BN_get_rfc2409_prime_1024(nullptr));
    BnPtr g(BN_new());
    BN_set_word(g.get(), 2);
    BN_CTX* context = BN_CTX_new();
    BnPtr y(BN_new());
    BnPtr f(BN_new());
    k_.reset(BN_new());
    // Draw until f and K both have (or both lack) the top bit of their first byte.
    auto topBit = [](const BIGNUM* v) { return BN_num_bits(v) % 8 == 0; };
    auto wanted = [&] {
      return topBit(f.get()) == scenario_.fTopBitSet && topBit(k_.get()) == scenario_.fTopBitSet;
    };
    // The first draw is unconditional because f and K have no values before it. About one draw in
    // four gives both the wanted form, so 200 draws are ample, and the check after the loop
    // reports it if they were not.
    for (int draw = 0; draw < 200 && (draw == 0 || !wanted()); ++draw) {
      BN_rand(y.get(), 512, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
      BN_mod_exp(f.get(), g.get(), y.get(), p.get(), context);
      BN_mod_exp(k_.get(), e.get(), y.get(), p.get(), context);
    }
    BN_CTX_free(context);
    EXPECT_TRUE(wanted());

    ByteBuffer hashInput;
    hashInput.PutString(kClientIdentification);
    hashInput.PutString(kServerLine);
    hashInput.PutString(clientKexInit);
    // 0x14 is message number 20, KEXINIT, which KexInit leaves out. The client's payload already
    // begins with its own number.
    hashInput.PutString("\x14" + KexInit());
    hashInput.PutString(blob_);
    // Unlike the strings before them, e, f and K enter the hash as mpints, in this order. A
    // missing or extra leading zero byte in one of them changes H.
    hashInput.PutMpint(e.get());
    hashInput.PutMpint(f.get());
    hashInput.PutMpint(k_.get());
    h_ = LibrarySha1(hashInput.View());

    // Signed before the changes below, so the signature belongs to the honest f and to this
    // server's own key even when the reply carries something else.
    std::string signature = test::LibrarySign(key_.get(), h_);
    std::string name = test::KeyTypeName(scenario_.hostKey);
    // The library gives DER, while ssh-dss carries r and s as two plain 20-byte halves.
    if (scenario_.hostKey == PeerKeyType::Dss) signature = test::DerToBareDss(signature);
    // This has to follow the conversion: a flipped bit in the DER form could stop it from parsing,
    // while here it only alters one byte of r.
    if (scenario_.reply == Reply::kTamperedSignature) signature[5] ^= 0x40;
    ByteBuffer signatureBlob;
    signatureBlob.PutString(name);
    signatureBlob.PutString(signature);

    ByteBuffer reply;
    reply.PutByte(SSH_MSG_KEXDH_REPLY);
    std::string blob = blob_;
    // Only the blob is exchanged. The signature and its type name stay those of the negotiated
    // key.
    if (scenario_.reply == Reply::kOtherKeyType) {
      PeerKeyType other =
          scenario_.hostKey == PeerKeyType::Rsa ? PeerKeyType::Dss : PeerKeyType::Rsa;
      blob = test::BlobOfPublicLine(test::SharedHostKey(other).publicLine);
    }
    if (scenario_.reply == Reply::kUnknownKeyType) {
      ByteBuffer unknown;
      unknown.PutString("x509v3-sign-rsa");
      unknown.PutString(std::string(32, 'k'));
      blob = std::string(unknown.View());
    }
    reply.PutString(blob);
    reply.PutMpint(scenario_.reply == Reply::kForcedF ? scenario_.forcedF.get() : f.get());
    if (scenario_.reply == Reply::kBareDssSignature) {
      // The signature goes out as a plain string of 40 bytes, without the type name and inner
      // length that the blob would add.
      reply.PutString(signature);
    } else {
      reply.PutString(signatureBlob.View());
    }
    std::string bytes(reply.View());
    if (scenario_.reply == Reply::kTruncated) bytes.resize(bytes.size() - 3);
    return bytes;
  }

  // Empty until KexDhReply has run, as are the inputs of Derive.
  const std::string& ExchangeHash() const { return h_; }
  const BIGNUM* SharedSecret() const { return k_.get(); }

  // RFC 4253 §7.2 written out on the server side.
  std::string Derive(char letter, size_t length, const std::string& sessionId) const {
    // K and H begin the input of every digest. The letter and the session identifier go only into
    // the first one; later digests take the key bytes made so far. For a 24-byte key two digests
    // give 40 bytes, cut to 24.
    ByteBuffer prefix;
    prefix.PutMpint(k_.get());
    prefix.Append(h_);
    std::string key = LibrarySha1(std::string(prefix.View()) + letter + sessionId);
    while (key.size() < length) key += LibrarySha1(std::string(prefix.View()) + key);
    return key.substr(0, length);
  }

 private:
  const Scenario& scenario_;
  PkeyPtr key_;
  std::string blob_;
  BnPtr k_;
  std::string h_;
};

// Keeps what the exchange reports and answers as the scenario says. The events return true,
// meaning the exchange still exists; whether the user agrees travels separately through accept.
class RecordingHost : public KeyExchange::Host {
 public:
  explicit RecordingHost(const Scenario& scenario) : scenario_(scenario) {}

  void SendPayload(const ByteBuffer& payload) override { sent.emplace_back(payload.View()); }
  bool HostFingerprint(const std::string& fingerprint, bool& accept) override {
    fingerprints.push_back(fingerprint);
    accept = scenario_.acceptFingerprint;
    return true;
  }
  bool CryptoInformation(const struct CryptoInformation& information, bool& accept) override {
    cryptoInformation.push_back(information);
    accept = scenario_.acceptCrypto;
    return true;
  }
  void NewKeysSent(NewKeys newKeys) override {
    // Only the latest keys are kept, so after a second exchange the first set is gone; keysSent
    // still counts both.
    keys = std::move(newKeys);
    ++keysSent;
  }
  HandlerResult NewKeysReceived(bool firstExchange) override {
    received.push_back(firstExchange);
    return KeyExchange::kContinue;
  }

  std::vector<std::string> sent;
  std::vector<std::string> fingerprints;
  std::vector<struct CryptoInformation> cryptoInformation;
  NewKeys keys;
  int keysSent = 0;
  std::vector<bool> received;

 private:
  const Scenario& scenario_;
};

// Runs KEXINIT and KEXDH_REPLY through the exchange; the result of the reply.
HandlerResult RunExchange(KeyExchange& exchange, RecordingHost& host, TestServer& server,
                          const Scenario& scenario) {
  // In a repeated exchange the host already holds earlier payloads. After one complete run there
  // are three, so the second KEXINIT is at index 3 and its KEXDH_INIT at 4.
  size_t before = host.sent.size();
  int compression = 0;
  HandlerResult result =
      exchange.HandleServerKexInit(server.KexInit(), scenario.encryption, compression);
  // When negotiation fails there may be no KEXDH_INIT to answer, so the indexing below must not be
  // reached.
  if (result != KeyExchange::kContinue) return result;
  EXPECT_EQ(host.sent.size(), before + 2);
  // From KEXINIT until the client's NEWKEYS, other traffic has to wait, since it could not be sent
  // under settled keys.
  EXPECT_TRUE(exchange.HoldsOutgoingTraffic());
  // The server's reply starts with its message number, but the handler expects the payload after
  // it, so the first byte is dropped.
  return exchange.HandleKexDhReply(
      server.KexDhReply(host.sent[before], host.sent[before + 1]).substr(1));
}

// Fields with defaults come last so that the short cases can leave them out. The values are
// positional, so a new field placed between them would shift the existing cases.
struct ExchangeCase {
  const char* label;
  PeerKeyType hostKey;
  Reply reply;
  uint32_t compatibilityFlags;
  HandlerResult result;
  bool fTopBitSet = false;
  std::string hostKeyList = "ssh-rsa,ssh-dss";
  bool acceptFingerprint = true;
};
using ::bvk::test::PrintTo;

class FullExchangeTest : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(FullExchangeTest, ReplyIsCheckedAndKeysMatchTheServer) {
  const ExchangeCase& c = GetParam();
  Scenario scenario;
  scenario.hostKey = c.hostKey;
  scenario.reply = c.reply;
  scenario.compatibilityFlags = c.compatibilityFlags;
  scenario.fTopBitSet = c.fTopBitSet;
  scenario.hostKeyList = c.hostKeyList;
  scenario.acceptFingerprint = c.acceptFingerprint;
  TestServer server(scenario);
  RecordingHost host(scenario);
  KeyExchange exchange(host, std::string(kClientIdentification), kServerLine, c.compatibilityFlags);

  EXPECT_EQ(RunExchange(exchange, host, server, scenario), c.result);
  // With a truncated reply or an unknown key type the test makes no demand on the fingerprint, as
  // the reply fails before its signature matters.
  if (c.reply != Reply::kTruncated && c.reply != Reply::kUnknownKeyType) {
    // The host sees the key before its signature is checked.
    ASSERT_EQ(host.fingerprints.size(), 1u);
    // The fingerprint must be that of the key actually sent, which for kOtherKeyType is not the
    // one the server signs with.
    const auto& shown = c.reply == Reply::kOtherKeyType
                            ? test::SharedHostKey(c.hostKey == PeerKeyType::Rsa ? PeerKeyType::Dss
                                                                                : PeerKeyType::Rsa)
                            : test::SharedHostKey(c.hostKey);
    EXPECT_EQ(host.fingerprints[0], shown.md5);
  }
  // A refused reply must leave no trace: no keys handed over, no NEWKEYS sent and no session
  // identifier set.
  if (c.result != KeyExchange::kContinue) {
    EXPECT_EQ(host.keysSent, 0);
    EXPECT_EQ(host.sent.size(), 2u);  // KEXINIT and KEXDH_INIT, no NEWKEYS
    EXPECT_TRUE(exchange.SessionId().empty());
    return;
  }
  ASSERT_EQ(host.sent.size(), 3u);
  EXPECT_EQ(host.sent[2], std::string(1, static_cast<char>(SSH_MSG_NEWKEYS)));
  // Handling the reply sends NEWKEYS, so the hold on outgoing traffic ends here and not when the
  // server's NEWKEYS arrives.
  EXPECT_FALSE(exchange.HoldsOutgoingTraffic());
  // In the first exchange H becomes the session identifier, which is why id below serves as both.
  EXPECT_EQ(exchange.SessionId(), server.ExchangeHash());
  EXPECT_EQ(exchange.HostKeyName(), test::KeyTypeName(c.hostKey));
  ASSERT_EQ(host.keysSent, 1);

  // The client's outgoing cipher and MAC are the server's incoming ones, and the other way.
  NewKeys& keys = host.keys;
  const std::string& id = server.ExchangeHash();
  ASSERT_EQ(keys.cipherOut->Name(), "3des-cbc");
  std::unique_ptr<SshCipher> serverIn = CreateCipher("3des-cbc");
  // Letter A is the IV from client to server and C the key; 3des-cbc needs 8 and 24 bytes. The key
  // is longer than one SHA-1 digest, so this also covers the extension step.
  serverIn->SetIV(reinterpret_cast<const uint8_t*>(server.Derive('A', 8, id).data()));
  ASSERT_TRUE(
      serverIn->SetKey(reinterpret_cast<const uint8_t*>(server.Derive('C', 24, id).data())));
  // Sixteen bytes are two 3DES blocks. A wrong IV would spoil the first block and a wrong key
  // both.
  std::string block = "sixteen bytes!!!";
  std::string encrypted(block.size(), '\0');
  ASSERT_TRUE(keys.cipherOut->Encrypt(reinterpret_cast<uint8_t*>(encrypted.data()),
                                      reinterpret_cast<const uint8_t*>(block.data()), 16));
  std::string decrypted(block.size(), '\0');
  ASSERT_TRUE(serverIn->Decrypt(reinterpret_cast<uint8_t*>(decrypted.data()),
                                reinterpret_cast<const uint8_t*>(encrypted.data()), 16));
  EXPECT_EQ(decrypted, block);

  // The same check in the other direction, with letters B and D and the server encrypting.
  std::unique_ptr<SshCipher> serverOut = CreateCipher("3des-cbc");
  serverOut->SetIV(reinterpret_cast<const uint8_t*>(server.Derive('B', 8, id).data()));
  ASSERT_TRUE(
      serverOut->SetKey(reinterpret_cast<const uint8_t*>(server.Derive('D', 24, id).data())));
  ASSERT_TRUE(serverOut->Encrypt(reinterpret_cast<uint8_t*>(encrypted.data()),
                                 reinterpret_cast<const uint8_t*>(block.data()), 16));
  ASSERT_TRUE(keys.cipherIn->Decrypt(reinterpret_cast<uint8_t*>(decrypted.data()),
                                     reinterpret_cast<const uint8_t*>(encrypted.data()), 16));
  EXPECT_EQ(decrypted, block);

  // hmac-sha1 both ways; legacy servers key it with 16 bytes.
  uint32_t macKeyLength = (c.compatibilityFlags & compatLegacyServer) != 0 ? 16 : 20;
  for (auto [mac, letter] : {std::pair{keys.macOut.get(), 'E'}, std::pair{keys.macIn.get(), 'F'}}) {
    ASSERT_EQ(mac->Name(), "hmac-sha1");
    EXPECT_EQ(mac->KeyLength(), macKeyLength);
    std::unique_ptr<SshMac> reference = CreateMac("hmac-sha1");
    // The length is set before the key, so that SetKey takes 16 or 20 bytes; Derive supplies 20 in
    // either case, of which the shorter key is the beginning.
    reference->SetKeyLength(macKeyLength);
    ASSERT_TRUE(
        reference->SetKey(reinterpret_cast<const uint8_t*>(server.Derive(letter, 20, id).data())));
    // Both sides use the sequence number 3, because the MAC covers it along with the data and
    // would not verify under another one.
    const uint8_t* mine = mac->Compute(3, reinterpret_cast<const uint8_t*>(block.data()), 16);
    std::string copy(reinterpret_cast<const char*>(mine), 20);
    EXPECT_TRUE(reference->Verify(3, reinterpret_cast<const uint8_t*>(block.data()), 16,
                                  reinterpret_cast<const uint8_t*>(copy.data())));
  }

  // The algorithms are reported and the incoming keys confirmed only now, on the server's NEWKEYS.
  EXPECT_EQ(exchange.HandleNewKeys(""), KeyExchange::kContinue);
  ASSERT_EQ(host.cryptoInformation.size(), 1u);
  const auto& info = host.cryptoInformation[0];
  EXPECT_EQ(info.protocol, "SSH2");
  EXPECT_EQ(info.remoteName, kServerLine);
  EXPECT_EQ(info.csCipher, "3des-cbc");
  EXPECT_EQ(info.scCipher, "3des-cbc");
  EXPECT_EQ(info.keys, test::KeyTypeName(c.hostKey));
  EXPECT_EQ(host.received, std::vector<bool>{true});
  EXPECT_FALSE(exchange.InProgress());
}

// The shared test body also fixes where a case fails. NoHostKeyNegotiated must still produce two
// payloads and one fingerprint, so it is refused at the reply and not at KEXINIT. DSS runs offer
// only ssh-dss, since with both names listed the client would settle on ssh-rsa.
INSTANTIATE_TEST_SUITE_P(
    Replies, FullExchangeTest,
    ::testing::Values(
        ExchangeCase{"Rsa", PeerKeyType::Rsa, Reply::kHonest, 0, KeyExchange::kContinue},
        ExchangeCase{"RsaTopBits", PeerKeyType::Rsa, Reply::kHonest, 0, KeyExchange::kContinue,
                     true},
        ExchangeCase{"Dss", PeerKeyType::Dss, Reply::kHonest, 0, KeyExchange::kContinue, false,
                     "ssh-dss"},
        ExchangeCase{"DssTopBits", PeerKeyType::Dss, Reply::kHonest, 0, KeyExchange::kContinue,
                     true, "ssh-dss"},
        ExchangeCase{"RsaTampered", PeerKeyType::Rsa, Reply::kTamperedSignature, 0,
                     kErrorSignatureMismatch},
        ExchangeCase{"DssTampered", PeerKeyType::Dss, Reply::kTamperedSignature, 0,
                     kErrorSignatureMismatch, false, "ssh-dss"},
        // Version 2.1.0 (flags 7) takes the bare signature at once, 2.0.x (flag 4) on a second
        // attempt; a current server (no flags) must send the blob.
        ExchangeCase{"BareDssFirstCheck", PeerKeyType::Dss, Reply::kBareDssSignature, 7,
                     KeyExchange::kContinue, false, "ssh-dss"},
        ExchangeCase{"BareDssSecondCheck", PeerKeyType::Dss, Reply::kBareDssSignature, 4,
                     KeyExchange::kContinue, false, "ssh-dss"},
        ExchangeCase{"BareDssRefused", PeerKeyType::Dss, Reply::kBareDssSignature, 0,
                     kErrorSignatureMismatch, false, "ssh-dss"},
        ExchangeCase{"LegacyRsa", PeerKeyType::Rsa, Reply::kHonest, 4, KeyExchange::kContinue},
        // The server negotiated ssh-rsa but sends its DSS key.
        ExchangeCase{"OtherKeyType", PeerKeyType::Rsa, Reply::kOtherKeyType, 0,
                     kErrorSignatureMismatch},
        ExchangeCase{"UnknownKeyType", PeerKeyType::Rsa, Reply::kUnknownKeyType, 0,
                     kErrorInvalidData},
        ExchangeCase{"NoHostKeyNegotiated", PeerKeyType::Rsa, Reply::kHonest, 0, kErrorInvalidData,
                     false, "x509v3-sign-rsa"},
        ExchangeCase{"Truncated", PeerKeyType::Rsa, Reply::kTruncated, 0, kErrorInvalidData},
        ExchangeCase{"FingerprintDeclined", PeerKeyType::Rsa, Reply::kHonest, 0,
                     kErrorAbortedByUser, false, "ssh-rsa,ssh-dss", false},
        // Accepting every key does not accept a bad signature.
        ExchangeCase{"AcceptedKeyBadSignature", PeerKeyType::Dss, Reply::kTamperedSignature, 0,
                     kErrorSignatureMismatch, false, "ssh-dss", true}),
    [](const auto& info) { return std::string(info.param.label); });

// Sends an f at or beyond the limits that PublicValueCheck sets, while the signature still belongs
// to the honest f. The exchange must stop without handing over keys.
TEST(FullExchangeTest, ServerPublicValueOutOfRange) {
  DhGroup1 group;
  auto pPlus = [&](int delta) {
    BnPtr value(BN_dup(group.Prime()));
    if (delta < 0) BN_sub_word(value.get(), static_cast<BN_ULONG>(-delta));
    if (delta > 0) BN_add_word(value.get(), static_cast<BN_ULONG>(delta));
    return value;
  };
  std::vector<BnPtr> values;
  values.push_back(FromHex("0"));
  values.push_back(FromHex("1"));
  // This is 2 to the power 32, refused for having a single bit set although it lies well inside
  // the range.
  values.push_back(FromHex("100000000"));
  values.push_back(pPlus(-1));
  values.push_back(pPlus(0));
  values.push_back(pPlus(1));
  for (auto& value : values) {
    Scenario scenario;
    scenario.reply = Reply::kForcedF;
    // The scenario owns what it holds, so it gets a copy and value stays usable for the failure
    // message.
    scenario.forcedF.reset(BN_dup(value.get()));
    TestServer server(scenario);
    RecordingHost host(scenario);
    KeyExchange exchange(host, std::string(kClientIdentification), kServerLine, 0);
    EXPECT_EQ(RunExchange(exchange, host, server, scenario), kErrorSignatureMismatch)
        << BN_num_bits(value.get());
    EXPECT_EQ(host.keysSent, 0);
  }
}

// The reply itself succeeds here. The question about the algorithms is asked while handling the
// server's NEWKEYS, so a refusal ends the exchange there and NewKeysReceived is not called.
TEST(FullExchangeTest, DecliningCryptoInformationStopsBeforeKeysAreUsed) {
  Scenario scenario;
  scenario.acceptCrypto = false;
  TestServer server(scenario);
  RecordingHost host(scenario);
  KeyExchange exchange(host, std::string(kClientIdentification), kServerLine, 0);
  ASSERT_EQ(RunExchange(exchange, host, server, scenario), KeyExchange::kContinue);
  EXPECT_EQ(exchange.HandleNewKeys(""), kErrorAbortedByUser);
  EXPECT_TRUE(host.received.empty());
}

TEST(FullExchangeTest, SecondExchangeKeepsTheSessionIdentifier) {
  Scenario scenario;
  TestServer first(scenario);
  RecordingHost host(scenario);
  KeyExchange exchange(host, std::string(kClientIdentification), kServerLine, 0);
  ASSERT_EQ(RunExchange(exchange, host, first, scenario), KeyExchange::kContinue);
  ASSERT_EQ(exchange.HandleNewKeys(""), KeyExchange::kContinue);
  // Kept as a copy, to compare with what the exchange returns after the second run.
  std::string sessionId = exchange.SessionId();

  // A new server draws a new y, and with it come another K and another H.
  TestServer second(scenario);
  ASSERT_EQ(RunExchange(exchange, host, second, scenario), KeyExchange::kContinue);
  EXPECT_NE(second.ExchangeHash(), sessionId);
  EXPECT_EQ(exchange.SessionId(), sessionId);
  EXPECT_EQ(exchange.ExchangeHash(), second.ExchangeHash());
  ASSERT_EQ(exchange.HandleNewKeys(""), KeyExchange::kContinue);
  // The host key is shown in both exchanges, but the algorithms are reported only in the first.
  // NewKeysReceived gets true and then false.
  EXPECT_EQ(host.fingerprints.size(), 2u);
  EXPECT_EQ(host.cryptoInformation.size(), 1u);
  EXPECT_EQ(host.received, (std::vector<bool>{true, false}));
  EXPECT_EQ(host.keysSent, 2);

  // Keys of the second exchange come from its own K and H with the first session identifier.
  std::unique_ptr<SshCipher> serverIn = CreateCipher("3des-cbc");
  serverIn->SetIV(reinterpret_cast<const uint8_t*>(second.Derive('A', 8, sessionId).data()));
  ASSERT_TRUE(
      serverIn->SetKey(reinterpret_cast<const uint8_t*>(second.Derive('C', 24, sessionId).data())));
  // Exactly one 3DES block, enough to show that the IV and the key both match.
  std::string block = "eight by";
  std::string encrypted(8, '\0');
  std::string decrypted(8, '\0');
  ASSERT_TRUE(host.keys.cipherOut->Encrypt(reinterpret_cast<uint8_t*>(encrypted.data()),
                                           reinterpret_cast<const uint8_t*>(block.data()), 8));
  ASSERT_TRUE(serverIn->Decrypt(reinterpret_cast<uint8_t*>(decrypted.data()),
                                reinterpret_cast<const uint8_t*>(encrypted.data()), 8));
  EXPECT_EQ(decrypted, block);
}

// A host that releases everything inside an event: the exchange must not touch itself after
// the event returns (AddressSanitizer reports it when it does).
class DestroyingHost : public RecordingHost {
 public:
  DestroyingHost(const Scenario& scenario, bool inFingerprint)
      : RecordingHost(scenario), inFingerprint_(inFingerprint) {}
  bool HostFingerprint(const std::string& fingerprint, bool& accept) override {
    // The base class records the event first, so the test can still see that it took place.
    RecordingHost::HostFingerprint(fingerprint, accept);
    if (!inFingerprint_) return true;
    // This destroys the object whose method is calling, so returning false is the only sign it
    // gets to leave at once without using its members.
    exchange.reset();
    return false;
  }
  bool CryptoInformation(const struct CryptoInformation& information, bool& accept) override {
    RecordingHost::CryptoInformation(information, accept);
    exchange.reset();
    return false;
  }
  // The host owns the exchange and the exchange refers back to the host. As a member of the
  // derived class it is destroyed before the recording base.
  std::unique_ptr<KeyExchange> exchange;

 private:
  bool inFingerprint_;
};

TEST(FullExchangeTest, HostDestroysTheExchangeInsideAnEvent) {
  for (bool inFingerprint : {true, false}) {
    Scenario scenario;
    TestServer server(scenario);
    DestroyingHost host(scenario, inFingerprint);
    host.exchange =
        std::make_unique<KeyExchange>(host, std::string(kClientIdentification), kServerLine, 0);
    // A plain pointer is needed because the owner becomes null during the event. It must not be
    // used after the call in which the exchange is destroyed: the reply when inFingerprint is
    // true, otherwise HandleNewKeys.
    KeyExchange* exchange = host.exchange.get();
    HandlerResult result = RunExchange(*exchange, host, server, scenario);
    if (!inFingerprint) {
      ASSERT_EQ(result, KeyExchange::kContinue);
      result = exchange->HandleNewKeys("");
    }
    // kStop sets this ending apart from errors: there is no exchange left to ask for a
    // description.
    EXPECT_EQ(result, KeyExchange::kStop);
    EXPECT_EQ(host.exchange, nullptr);
    EXPECT_TRUE(host.received.empty());
  }
}

// The messages must come as KEXINIT, reply, NEWKEYS. A message refused too early does not spoil
// the state, since the KEXINIT that follows the first two refusals is still accepted.
TEST(FullExchangeTest, MessagesOutOfPlace) {
  Scenario scenario;
  TestServer server(scenario);
  RecordingHost host(scenario);
  KeyExchange exchange(host, std::string(kClientIdentification), kServerLine, 0);
  EXPECT_EQ(exchange.HandleKexDhReply("anything"), kErrorInvalidData);
  EXPECT_EQ(exchange.HandleNewKeys(""), kErrorInvalidData);
  int compression = 0;
  ASSERT_EQ(exchange.HandleServerKexInit(server.KexInit(), encAny, compression),
            KeyExchange::kContinue);
  // A second KEXINIT is refused while the reply to the first is outstanding.
  EXPECT_EQ(exchange.HandleServerKexInit(server.KexInit(), encAny, compression), kErrorInvalidData);
  EXPECT_EQ(exchange.HandleNewKeys(""), kErrorInvalidData);
}

// Both ciphers offered are ones the client does not take, so the exchange must fail before it
// sends its own KEXINIT.
TEST(FullExchangeTest, NothingInCommonSendsNothing) {
  Scenario scenario;
  scenario.cipherList = "twofish256-ctr,serpent256-ctr";
  TestServer server(scenario);
  RecordingHost host(scenario);
  KeyExchange exchange(host, std::string(kClientIdentification), kServerLine, 0);
  int compression = 0;
  EXPECT_EQ(exchange.HandleServerKexInit(server.KexInit(), encAny, compression), kErrorInvalidData);
  EXPECT_TRUE(host.sent.empty());
  // Five bytes do not even fill the 16-byte cookie, so parsing fails before any list is read.
  EXPECT_EQ(exchange.HandleServerKexInit("short", encAny, compression), kErrorInvalidData);
}

}  // namespace
}  // namespace bvk
