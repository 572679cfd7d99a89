#include "ssh/key_exchange.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <vector>

#include "ssh/crypto_context.h"
#include "ssh/version_exchange.h"

namespace bvk {

namespace {

// RFC 2409 §6.2, the Second Oakley Group.
constexpr const char* kOakleyGroup2Prime =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
    "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
    "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381"
    "FFFFFFFFFFFFFFFF";
constexpr BN_ULONG kGenerator = 2;

constexpr std::string_view kProtocolName = "SSH2";

struct BnFree {
  void operator()(BIGNUM* value) const { BN_clear_free(value); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// The type name at the start of a public-key blob, or empty.
std::string TypeOfBlob(std::string_view blob) {
  ByteBuffer reader;
  reader.Append(blob);
  std::string type;
  if (reader.Length() != blob.size() || !reader.GetString(type)) return {};
  return type;
}

// An mpint as RFC 4251 §5 defines it, sign included: a negative value is read as its magnitude
// with `negative` set, since no value here may be negative.
bool ReadMpint(ByteBuffer& reader, BIGNUM* value, bool& negative) {
  std::string_view bytes;
  if (!reader.GetStringView(bytes)) return false;
  negative = !bytes.empty() && (static_cast<uint8_t>(bytes[0]) & 0x80) != 0;
  return BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<int>(bytes.size()), value) != nullptr;
}

}  // namespace

// ---- DhGroup1 ------------------------------------------------------------------------------

DhGroup1::DhGroup1()
    : g_(BN_new()), pMinusOne_(BN_new()), bnContext_(BN_CTX_new_ex(CryptoContext())) {
  BN_hex2bn(&p_, kOakleyGroup2Prime);
  if (g_ != nullptr) BN_set_word(g_, kGenerator);
  if (p_ != nullptr && pMinusOne_ != nullptr) {
    BN_copy(pMinusOne_, p_);
    BN_sub_word(pMinusOne_, 1);
  }
}

DhGroup1::~DhGroup1() {
  BN_clear_free(x_);
  BN_free(e_);
  BN_free(pMinusOne_);
  BN_free(g_);
  BN_free(p_);
  BN_CTX_free(bnContext_);
}

bool DhGroup1::GenerateKeyPair() {
  if (p_ == nullptr || g_ == nullptr || bnContext_ == nullptr) return false;
  if (x_ == nullptr) x_ = BN_secure_new();
  if (e_ == nullptr) e_ = BN_new();
  if (x_ == nullptr || e_ == nullptr) return false;
  if (BN_priv_rand_ex(x_, kExponentBits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY, 0, bnContext_) != 1) {
    return false;
  }
  BN_set_flags(x_, BN_FLG_CONSTTIME);
  return BN_mod_exp(e_, g_, x_, p_, bnContext_) == 1;
}

bool DhGroup1::SharedSecret(const BIGNUM* peerPublic, BIGNUM* shared) const {
  if (x_ == nullptr || bnContext_ == nullptr) return false;
  return BN_mod_exp(shared, peerPublic, x_, p_, bnContext_) == 1;
}

bool DhGroup1::PublicValueValid(const BIGNUM* value) const {
  if (p_ == nullptr || BN_is_negative(value) || BN_cmp(value, pMinusOne_) >= 0) return false;
  int bits = BN_num_bits(value);
  int setBits = 0;
  for (int i = 0; i < bits && setBits < 2; ++i) setBits += BN_is_bit_set(value, i);
  return setBits >= 2;
}

// ---- Hashes --------------------------------------------------------------------------------

std::string Sha1(std::string_view bytes) {
  EVP_MD* sha1 = EVP_MD_fetch(CryptoContext(), "SHA1", nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  bool ok = sha1 != nullptr &&
            EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha1, nullptr) == 1;
  EVP_MD_free(sha1);
  if (!ok) return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

void DeriveKey(const BIGNUM* sharedSecret, std::string_view exchangeHash,
               std::string_view sessionId, char letter, uint32_t length, uint8_t* out) {
  ByteBuffer input;
  input.PutMpint(sharedSecret);
  input.Append(exchangeHash);
  uint32_t prefixLength = input.Length();
  input.Append(&letter, 1);
  input.Append(sessionId);
  ByteBuffer derived;
  std::string first = Sha1(input.View());
  derived.Append(first);
  OPENSSL_cleanse(first.data(), first.size());
  while (derived.Length() < length) {
    // Each further block hashes K || H and every block so far.
    input.DropTail(input.Length() - prefixLength);
    input.Append(derived.View());
    std::string block = Sha1(input.View());
    if (block.empty()) break;
    derived.Append(block);
    OPENSSL_cleanse(block.data(), block.size());
  }
  std::copy_n(derived.Data(), std::min(length, derived.Length()), out);
  if (derived.Length() < length) std::fill(out + derived.Length(), out + length, 0);
}

// ---- KeyExchange ---------------------------------------------------------------------------

KeyExchange::KeyExchange(Host& host, std::string clientIdentification,
                         std::string serverIdentification, uint32_t compatibilityFlags)
    : host_(host),
      clientIdentification_(std::move(clientIdentification)),
      serverIdentification_(std::move(serverIdentification)),
      compatibilityFlags_(compatibilityFlags) {}

KeyExchange::~KeyExchange() = default;

void KeyExchange::EndExchange() {
  phase_ = Phase::kIdle;
  dh_.reset();
  hashInput_.Wipe();
  pending_ = NewKeys();
}

HandlerResult KeyExchange::HandleServerKexInit(std::string_view payload, int encryption,
                                               int& compression) {
  // RFC 4253 §7.1: one KEXINIT per exchange; another one before it ends is out of place.
  if (phase_ != Phase::kIdle) return kErrorInvalidData;
  KexInitLists server;
  if (!ParseKexInit(payload, server)) return kErrorInvalidData;
  if (!Negotiate(server, encryption, compression, negotiated_)) return kErrorInvalidData;
  pending_ = NewKeys();
  pending_.cipherOut = CreateCipher(negotiated_.cipherOut);
  pending_.cipherIn = CreateCipher(negotiated_.cipherIn);
  pending_.macOut = CreateMac(negotiated_.macOut);
  pending_.macIn = CreateMac(negotiated_.macIn);
  if (!pending_.cipherOut || !pending_.cipherIn || !pending_.macOut || !pending_.macIn) {
    pending_ = NewKeys();
    return kErrorInvalidData;
  }
  if ((compatibilityFlags_ & compatLegacyServer) != 0) {
    for (SshMac* mac : {pending_.macOut.get(), pending_.macIn.get()}) {
      if (mac->Name() == kMacHmacSha1) mac->SetKeyLength(kLegacyHmacSha1KeyLength);
    }
  }
  pending_.compressOut = negotiated_.compressOut;
  pending_.compressIn = negotiated_.compressIn;

  uint8_t cookie[kKexInitCookieLength];
  if (RAND_bytes_ex(CryptoContext(), cookie, sizeof cookie, 0) != 1) return kErrorInvalidData;
  ByteBuffer clientKexInit;
  clientKexInit.PutByte(SSH_MSG_KEXINIT);
  BuildClientKexInit(clientKexInit, cookie, negotiated_.hostKey, encryption, compression);
  host_.SendPayload(clientKexInit);

  // The exchange hash starts with V_C, V_S, I_C and I_S (RFC 4253 §8).
  hashInput_.Wipe();
  hashInput_.PutString(clientIdentification_);
  hashInput_.PutString(serverIdentification_);
  hashInput_.PutString(clientKexInit.View());
  hashInput_.PutUint32(static_cast<uint32_t>(payload.size()) + 1);
  hashInput_.PutByte(SSH_MSG_KEXINIT);
  hashInput_.Append(payload);
  return SendKexDhInit();
}

HandlerResult KeyExchange::SendKexDhInit() {
  dh_ = std::make_unique<DhGroup1>();
  // A value that fails the check is drawn again; the last draw is used as it is.
  bool generated = false;
  for (int draw = 0; draw < DhGroup1::kMaxExponentDraws; ++draw) {
    generated = dh_->GenerateKeyPair();
    if (!generated || dh_->PublicValueValid(dh_->PublicValue())) break;
  }
  if (!generated) {
    EndExchange();
    return kErrorInvalidData;
  }
  ByteBuffer init;
  init.PutByte(SSH_MSG_KEXDH_INIT);
  init.PutMpint(dh_->PublicValue());
  host_.SendPayload(init);
  phase_ = Phase::kAwaitingReply;
  return kContinue;
}

HandlerResult KeyExchange::AskHostFingerprint(std::string_view hostKeyBlob) {
  bool accept = true;
  host_.HostKeyOffered(hostKeyBlob);
  if (!host_.HostFingerprint(Fingerprint(hostKeyBlob), accept)) return kStop;
  return accept ? kContinue : kErrorAbortedByUser;
}

bool KeyExchange::VerifyHostSignature(const HostKey& hostKey, std::string_view signature) const {
  bool raw = (compatibilityFlags_ & (compatRawSessionId | compatRawDssSignature)) != 0;
  int result = hostKey.Verify(signature, exchangeHash_, raw);
  // Legacy servers may send the bare 40-byte DSS signature without saying so.
  if (result != 1 && (compatibilityFlags_ & compatLegacyServer) != 0) {
    result = hostKey.Verify(signature, exchangeHash_, true);
  }
  return result == 1;
}

HandlerResult KeyExchange::HandleKexDhReply(std::string_view payload) {
  if (phase_ != Phase::kAwaitingReply) return kErrorInvalidData;
  ByteBuffer reader;
  reader.Append(payload);
  std::string hostKeyBlob;
  std::string signature;
  BnPtr f(BN_new());
  BnPtr sharedSecret(BN_secure_new());
  bool negativeF = false;
  if (f == nullptr || sharedSecret == nullptr || reader.Length() != payload.size() ||
      !reader.GetString(hostKeyBlob) || !ReadMpint(reader, f.get(), negativeF) ||
      !reader.GetString(signature)) {
    EndExchange();
    return kErrorInvalidData;
  }
  HandlerResult asked = AskHostFingerprint(hostKeyBlob);
  // The host may have destroyed the session, and this object with it, inside the event.
  if (asked == kStop) return kStop;
  if (asked != kContinue) {
    EndExchange();
    return asked;
  }
  std::string type = TypeOfBlob(hostKeyBlob);
  std::unique_ptr<HostKey> hostKey = CreateHostKey(type);
  if (hostKey == nullptr || negotiated_.hostKey.empty()) {
    EndExchange();
    return kErrorInvalidData;
  }
  // A blob of another type than the negotiated one leaves nothing to verify with.
  bool valid = type == negotiated_.hostKey && hostKey->ReadPublic(hostKeyBlob) && !negativeF &&
               dh_->PublicValueValid(f.get()) && dh_->SharedSecret(f.get(), sharedSecret.get());
  if (valid) {
    hashInput_.PutString(hostKeyBlob);
    hashInput_.PutMpint(dh_->PublicValue());
    hashInput_.PutMpint(f.get());
    hashInput_.PutMpint(sharedSecret.get());
    exchangeHash_ = Sha1(hashInput_.View());
    valid = exchangeHash_.size() == kSha1Length && VerifyHostSignature(*hostKey, signature);
  }
  if (!valid) {
    EndExchange();
    return kErrorSignatureMismatch;
  }
  // Only a key that has signed this exchange is looked up in (or added to) the known keys.
  if (HandlerResult checked = host_.HostKeyVerified(hostKeyBlob); checked != kContinue) {
    EndExchange();
    return checked;
  }
  if (sessionId_.empty()) sessionId_ = exchangeHash_;
  hostKeyName_ = negotiated_.hostKey;
  dh_.reset();
  hashInput_.Wipe();
  return DeriveAndSendNewKeys(sharedSecret.get());
}

HandlerResult KeyExchange::DeriveAndSendNewKeys(const BIGNUM* sharedSecret) {
  NewKeys& keys = pending_;
  uint32_t longest =
      std::max({keys.cipherOut->IvLength(), keys.cipherIn->IvLength(), keys.cipherOut->KeyLength(),
                keys.cipherIn->KeyLength(), keys.macOut->KeyLength(), keys.macIn->KeyLength(), 1u});
  std::vector<uint8_t> material(longest);
  auto derive = [&](char letter, uint32_t length) {
    DeriveKey(sharedSecret, exchangeHash_, sessionId_, letter, length, material.data());
    return material.data();
  };
  keys.cipherOut->SetIV(derive('A', keys.cipherOut->IvLength()));
  keys.cipherIn->SetIV(derive('B', keys.cipherIn->IvLength()));
  bool keyed = keys.cipherOut->SetKey(derive('C', keys.cipherOut->KeyLength())) &&
               keys.cipherIn->SetKey(derive('D', keys.cipherIn->KeyLength())) &&
               keys.macOut->SetKey(derive('E', keys.macOut->KeyLength())) &&
               keys.macIn->SetKey(derive('F', keys.macIn->KeyLength()));
  OPENSSL_cleanse(material.data(), material.size());
  if (!keyed) {
    EndExchange();
    return kErrorInvalidData;
  }
  cryptoInformation_.protocol = kProtocolName;
  cryptoInformation_.remoteName = serverIdentification_;
  cryptoInformation_.scCipher = keys.cipherIn->Name();
  cryptoInformation_.csCipher = keys.cipherOut->Name();
  cryptoInformation_.keys = hostKeyName_;

  ByteBuffer newKeys;
  newKeys.PutByte(SSH_MSG_NEWKEYS);
  host_.SendPayload(newKeys);
  phase_ = Phase::kAwaitingNewKeys;
  host_.NewKeysSent(std::move(pending_));
  pending_ = NewKeys();
  return kContinue;
}

HandlerResult KeyExchange::HandleNewKeys(std::string_view) {
  if (phase_ != Phase::kAwaitingNewKeys) return kErrorInvalidData;
  bool firstExchange = !firstExchangeDone_;
  if (firstExchange) {
    bool accept = true;
    if (!host_.CryptoInformation(cryptoInformation_, accept)) return kStop;
    if (!accept) return kErrorAbortedByUser;
  }
  phase_ = Phase::kIdle;
  firstExchangeDone_ = true;
  EndExchange();
  return host_.NewKeysReceived(firstExchange);
}

}  // namespace bvk
