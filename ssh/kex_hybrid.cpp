/*
 * Runs the client's side of key exchanges that join a post-quantum key encapsulation with an
 * elliptic-curve Diffie-Hellman. Start creates both one-time key pairs and sends their public
 * values as one string; ReadServerValue stores the answer; Finish splits it, obtains a secret from
 * each half and hashes the two into the shared secret. The calls must come in that order, since
 * Finish uses the key pairs and `clientInit_` left by Start and the stored reply. KemClient hides
 * which encapsulation is in use, and a table of methods drives both the factory and the name
 * check.
 */
#include "ssh/kex_hybrid.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <string>

#include "base/secret_wipe.h"
#include "ssh/ml_kem.h"
#include "ssh/sntrup761.h"

namespace bvk {

namespace {

constexpr uint8_t SSH_MSG_KEX_HYBRID_INIT = 30;
constexpr size_t kKemSecretLength = 32;  // ML-KEM's K and sntrup761's session key alike

// The client's half of a key-encapsulation mechanism: a one-time key pair and the
// decapsulation of the server's ciphertext.
class KemClient {
 public:
  // HybridKex deletes its mechanism through this base, so the destructor must be virtual for the
  // derived one, which may wipe a secret key, to run.
  virtual ~KemClient() = default;
  virtual bool Generate() = 0;
  virtual std::string_view PublicKey() const = 0;
  virtual size_t CiphertextLength() const = 0;
  // K_PQ; `rejected` when the ciphertext did not decapsulate (as far as the code can tell).
  virtual bool Decapsulate(std::string_view ciphertext, uint8_t* secret, bool& rejected) = 0;
};

// `pair_` is null until Generate succeeds, and PublicKey and Decapsulate dereference it unchecked;
// CiphertextLength needs only the parameter set.
class MlKemClient final : public KemClient {
 public:
  explicit MlKemClient(MlKemParameterSet set) : set_(set) {}
  bool Generate() override {
    pair_ = MlKemKeyPair::Generate(set_);
    return pair_ != nullptr;
  }
  std::string_view PublicKey() const override { return pair_->EncapsulationKey(); }
  size_t CiphertextLength() const override { return MlKemSizesOf(set_).ciphertext; }
  bool Decapsulate(std::string_view ciphertext, uint8_t* secret, bool& rejected) override {
    return pair_->Decapsulate(ciphertext, secret, &rejected);
  }

 private:
  MlKemParameterSet set_;
  std::unique_ptr<MlKemKeyPair> pair_;
};

class Sntrup761Client final : public KemClient {
 public:
  ~Sntrup761Client() override { WipeSecret(secretKey_); }
  bool Generate() override { return Sntrup761KeyGen(publicKey_, secretKey_); }
  std::string_view PublicKey() const override { return publicKey_; }
  size_t CiphertextLength() const override { return kSntrup761CiphertextLength; }
  bool Decapsulate(std::string_view ciphertext, uint8_t* secret, bool& rejected) override {
    return Sntrup761Decapsulate(secretKey_, ciphertext, secret, &rejected);
  }

 private:
  std::string publicKey_;
  std::string secretKey_;
};

enum class Kem { kMlKem768, kMlKem1024, kSntrup761 };

struct HybridMethod {
  std::string_view name;
  const char* hash;
  Kem kem;
  const char* curve;  // null: X25519
};

// The two sntrup761 rows differ in name alone and run the same exchange.
constexpr HybridMethod kHybridMethods[] = {
    {"mlkem768x25519-sha256", "SHA2-256", Kem::kMlKem768, nullptr},
    {"sntrup761x25519-sha512", "SHA2-512", Kem::kSntrup761, nullptr},
    {"sntrup761x25519-sha512@openssh.com", "SHA2-512", Kem::kSntrup761, nullptr},
    {"mlkem768nistp256-sha256", "SHA2-256", Kem::kMlKem768, "P-256"},
    {"mlkem1024nistp384-sha384", "SHA2-384", Kem::kMlKem1024, "P-384"},
};

// The sntrup761 case leaves the switch for the final return, so the result is never null.
std::unique_ptr<KemClient> CreateKem(Kem kem) {
  switch (kem) {
    case Kem::kMlKem768:
      return std::make_unique<MlKemClient>(MlKemParameterSet::k768);
    case Kem::kMlKem1024:
      return std::make_unique<MlKemClient>(MlKemParameterSet::k1024);
    case Kem::kSntrup761:
      break;
  }
  return std::make_unique<Sntrup761Client>();
}

class HybridKex final : public KexMethod {
 public:
  explicit HybridKex(const HybridMethod& method)
      : KexMethod(method.name, method.hash),
        kem_(CreateKem(method.kem)),
        ecdh_(method.curve),
        curveName_(method.curve == nullptr ? "X25519" : method.curve) {}

  bool Start(ByteBuffer& message) override {
    if (!kem_->Generate() || !ecdh_.Generate()) return false;
    // The encapsulation key comes first and the curve value second; Finish cuts the server's reply
    // in the same order.
    clientInit_.assign(kem_->PublicKey());
    clientInit_ += ecdh_.PublicValue();
    message.PutByte(SSH_MSG_KEX_HYBRID_INIT);
    message.PutString(clientInit_);
    return true;
  }

  bool ReadServerValue(ByteBuffer& reader) override { return reader.GetString(serverReply_); }

  bool Finish(ByteBuffer& hashInput, ByteBuffer& encodedSecret) override {
    size_t ciphertextLength = kem_->CiphertextLength();
    size_t expected = ciphertextLength + ecdh_.PublicValueLength();
    // For mlkem768x25519-sha256 this is 1088 + 32 = 1120 bytes. The exact match has to precede the
    // substr calls below, which throw when the start lies past the end.
    if (serverReply_.size() != expected) {
      return Refuse("the server's reply has " + std::to_string(serverReply_.size()) +
                    " bytes, not " + std::to_string(expected));
    }
    std::string_view reply = serverReply_;
    std::array<uint8_t, kKemSecretLength> kemSecret{};
    bool rejected = false;
    if (!kem_->Decapsulate(reply.substr(0, ciphertextLength), kemSecret.data(), rejected)) {
      return Refuse("the server's ciphertext cannot be decapsulated");
    }
    // ML-KEM answers a bad ciphertext with a pseudorandom secret instead of an error, so the flag
    // is tested apart from the return value.
    if (rejected) {
      OPENSSL_cleanse(kemSecret.data(), kemSecret.size());
      return Refuse("the server's ciphertext does not decapsulate");
    }
    std::string ecdhSecret;
    if (!ecdh_.Derive(reply.substr(ciphertextLength), ecdhSecret)) {
      OPENSSL_cleanse(kemSecret.data(), kemSecret.size());
      return Refuse(std::string("the server's ") + curveName_ + " key is not acceptable");
    }
    // K = HASH(K_PQ || K_ECDH), a string on the hash.
    std::string joined(reinterpret_cast<const char*>(kemSecret.data()), kemSecret.size());
    // The order is part of the method: the 32 bytes of the encapsulated secret lead, then the
    // curve's. With X25519 that makes 64 bytes to hash.
    joined += ecdhSecret;
    std::string shared = Digest(HashName(), joined);
    OPENSSL_cleanse(kemSecret.data(), kemSecret.size());
    WipeSecret(ecdhSecret);
    WipeSecret(joined);
    // An empty digest means hashing failed. The inputs are wiped before this test so that the
    // failing path clears them too.
    if (shared.empty()) return false;
    encodedSecret.PutString(shared);
    WipeSecret(shared);
    // Both public strings enter the exchange hash whole, client first; the shared secret is handed
    // back separately in `encodedSecret`.
    hashInput.PutString(clientInit_);
    hashInput.PutString(serverReply_);
    return true;
  }

 private:
  // Returns false so that Finish can record the reason and fail in one statement.
  bool Refuse(const std::string& reason) {
    SetFailure(Name() + ": " + reason);
    return false;
  }

  std::unique_ptr<KemClient> kem_;
  EcdhKeyPair ecdh_;
  const char* curveName_;
  std::string clientInit_;
  std::string serverReply_;
};

}  // namespace

std::unique_ptr<KexMethod> CreateHybridKexMethod(std::string_view name) {
  for (const HybridMethod& method : kHybridMethods) {
    if (method.name == name) return std::make_unique<HybridKex>(method);
  }
  return nullptr;
}

// Searches the same table as CreateHybridKexMethod, so a name known here is one the factory
// accepts.
bool HybridKexKnown(std::string_view name) {
  return std::any_of(std::begin(kHybridMethods), std::end(kHybridMethods),
                     [&](const HybridMethod& method) { return method.name == name; });
}

}  // namespace bvk
