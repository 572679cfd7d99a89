/*
 * Drives the client through an SSH key exchange, for the first keys and for later rekeys. The
 * server's KEXINIT settles the algorithms and starts a method, the reply proves the host key and
 * yields the secret, and the server's NEWKEYS closes the round; phase_ admits each message in its
 * turn only. hashInput_ gathers the exchange hash piece by piece across these calls, so the order
 * of the appends is part of the protocol. Ciphers and MACs wait in pending_ until they are keyed
 * and handed to the host, whose answers can end the attempt at several points.
 */
#include "ssh/key_exchange.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <vector>

#include "base/crypto_context.h"
#include "base/openssl_types.h"
#include "ssh/kex_hybrid.h"
#include "ssh/version_exchange.h"

namespace bvk {

namespace {

constexpr std::string_view kProtocolName = "SSH2";

// The type name at the start of a public-key blob, or empty.
std::string TypeOfBlob(std::string_view blob) {
  // A blob opens with its type as a string: 00 00 00 0B and then the 11 letters of ssh-ed25519.
  // Empty stands for a blob too short to hold one.
  ByteBuffer reader;
  reader.Append(blob);
  std::string type;
  if (reader.Length() != blob.size() || !reader.GetString(type)) return {};
  return type;
}

// The first name of a name-list.
std::string_view FirstName(std::string_view list) { return list.substr(0, list.find(',')); }

// The caller owns the result. A null is passed on to DhGroup, where GenerateKeyPair refuses it.
BIGNUM* Generator2() {
  BIGNUM* g = BN_new();
  if (g != nullptr) BN_set_word(g, 2);
  return g;
}

}  // namespace

// ---- DhGroup1 ------------------------------------------------------------------------------

DhGroup1::DhGroup1() : DhGroup(BN_get_rfc2409_prime_1024(nullptr), Generator2(), kExponentBits) {}

// ---- Hashes --------------------------------------------------------------------------------

std::string Sha1(std::string_view bytes) { return Digest("SHA1", bytes); }

// The first block is HASH(K || H || letter || session id), and further blocks are added until
// `length` is reached. A 32-byte key with SHA1 takes two blocks of 20 bytes and drops the last 8;
// with SHA2-256 one block is enough.
void DeriveKey(std::string_view encodedSecret, std::string_view exchangeHash,
               std::string_view sessionId, char letter, uint32_t length, uint8_t* out,
               const char* hash) {
  ByteBuffer input;
  input.Append(encodedSecret);
  input.Append(exchangeHash);
  uint32_t prefixLength = input.Length();
  input.Append(&letter, 1);
  input.Append(sessionId);
  ByteBuffer derived;
  std::string first = Digest(hash, input.View());
  derived.Append(first);
  OPENSSL_cleanse(first.data(), first.size());
  while (derived.Length() < length) {
    // Each further block hashes K || H and every block so far.
    input.DropTail(input.Length() - prefixLength);
    input.Append(derived.View());
    std::string block = Digest(hash, input.View());
    // An empty block would not lengthen `derived`, and the loop would not end.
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

// Drops what belongs to one exchange. The session id, strictKex_ and firstExchangeDone_ outlast
// it, and so does failure_, which can still be read after a refusal.
void KeyExchange::EndExchange() {
  phase_ = Phase::kIdle;
  method_.reset();
  hashInput_.Wipe();
  pending_ = NewKeys();
  dropGuessedPacket_ = false;
}

HandlerResult KeyExchange::HandleServerKexInit(std::string_view payload, int encryption,
                                               int& compression, int policy,
                                               const ExactLists& exact) {
  failure_.clear();
  // RFC 4253 §7.1: one KEXINIT per exchange; another one before it ends is out of place.
  if (phase_ != Phase::kIdle) return kErrorInvalidData;
  KexInitLists server;
  if (!ParseKexInit(payload, server)) return kErrorInvalidData;
  if (!Negotiate(server, encryption, compression, negotiated_, policy, exact)) {
    failure_ = negotiated_.failure;
    return kErrorInvalidData;
  }
  // An AEAD cipher authenticates by itself, so its direction gets the "none" MAC. That keeps all
  // four objects non-null for the code that keys them.
  bool aeadOut = negotiated_.macOut == kImplicitMac;
  bool aeadIn = negotiated_.macIn == kImplicitMac;
  pending_ = NewKeys();
  pending_.cipherOut = CreateCipher(negotiated_.cipherOut);
  pending_.cipherIn = CreateCipher(negotiated_.cipherIn);
  pending_.macOut = CreateMac(aeadOut ? "none" : negotiated_.macOut);
  pending_.macIn = CreateMac(aeadIn ? "none" : negotiated_.macIn);
  if (!pending_.cipherOut || !pending_.cipherIn || !pending_.macOut || !pending_.macIn) {
    pending_ = NewKeys();
    return kErrorInvalidData;
  }
  // The key length has to be set before DeriveAndSendNewKeys, which asks each MAC how many bytes
  // to derive.
  if ((compatibilityFlags_ & compatLegacyServer) != 0) {
    for (SshMac* mac : {pending_.macOut.get(), pending_.macIn.get()}) {
      if (mac->Name() == kMacHmacSha1) mac->SetKeyLength(kLegacyHmacSha1KeyLength);
    }
  }
  pending_.compressOut = negotiated_.compressOut;
  pending_.compressIn = negotiated_.compressIn;
  pending_.delayedOut = negotiated_.compressionOut == kCompressionDelayedZlib;
  pending_.delayedIn = negotiated_.compressionIn == kCompressionDelayedZlib;
  // Strict key exchange is settled by the first exchange and holds for the connection.
  if (!firstExchangeDone_) strictKex_ = negotiated_.serverStrictKex;
  // RFC 4253 §7: a guessed packet follows; it is dropped unless the guess (the server's first
  // method and host-key algorithm) is what was chosen.
  dropGuessedPacket_ = server.firstKexPacketFollows &&
                       (FirstName(server.lists[KexInitLists::kKex]) != negotiated_.kex ||
                        FirstName(server.lists[KexInitLists::kHostKey]) != negotiated_.hostKey);

  // Key lengths are in bytes: 16 one way and 32 the other give 8 * 32 = 256 bits. The longer key
  // sets the strength a group exchange must match.
  uint32_t keyBits = 8 * std::max(pending_.cipherOut->KeyLength(), pending_.cipherIn->KeyLength());
  method_ = CreateKexMethod(negotiated_.kex, keyBits);
  if (method_ == nullptr) {
    EndExchange();
    return kErrorInvalidData;
  }

  uint8_t cookie[kKexInitCookieLength];
  if (RAND_bytes_ex(CryptoContext(), cookie, sizeof cookie, 0) != 1) return kErrorInvalidData;
  ByteBuffer clientKexInit;
  clientKexInit.PutByte(SSH_MSG_KEXINIT);
  // The server's lists have been negotiated by now, so this takes the same settings Negotiate
  // worked with; the server has to reach the same choice from the lists sent here.
  BuildClientKexInit(clientKexInit, cookie, negotiated_.hostKey, encryption, compression, policy,
                     !firstExchangeDone_, exact);
  host_.SendPayload(clientKexInit);

  // The exchange hash starts with V_C, V_S, I_C and I_S (RFC 4253 §8).
  hashInput_.Wipe();
  hashInput_.PutString(clientIdentification_);
  hashInput_.PutString(serverIdentification_);
  hashInput_.PutString(clientKexInit.View());
  // The payload comes without its message number, but the hash covers the whole message. The
  // number is put back and counted: 800 payload bytes are hashed as a string of 801.
  hashInput_.PutUint32(static_cast<uint32_t>(payload.size()) + 1);
  hashInput_.PutByte(SSH_MSG_KEXINIT);
  hashInput_.Append(payload);
  return StartMethod();
}

HandlerResult KeyExchange::StartMethod() {
  ByteBuffer first;
  if (!method_->Start(first)) {
    EndExchange();
    return kErrorInvalidData;
  }
  host_.SendPayload(first);
  phase_ = Phase::kAwaitingReply;
  return kContinue;
}

HandlerResult KeyExchange::HandleKexMessage(uint8_t number, std::string_view payload) {
  if (phase_ != Phase::kAwaitingReply || method_ == nullptr) return kErrorInvalidData;
  // The guessed packet is skipped whatever its number, before the method sees it, and the flag is
  // cleared so that just one is dropped.
  if (dropGuessedPacket_) {
    dropGuessedPacket_ = false;
    return kContinue;
  }
  // This must precede the test of the reply number: 31 is GROUP in a group exchange and the reply
  // in the other methods.
  if (method_->ExpectsIntermediate()) {
    ByteBuffer answer;
    HandlerResult result = method_->HandleIntermediate(number, payload, answer);
    if (result != kContinue) {
      EndExchange();
      return result;
    }
    host_.SendPayload(answer);
    return kContinue;
  }
  if (number != method_->ReplyNumber()) {
    EndExchange();
    return kErrorInvalidData;
  }
  return HandleReply(payload);
}

HandlerResult KeyExchange::AskHostFingerprint(std::string_view hostKeyBlob) {
  // `accept` starts as true, so a host that leaves it alone agrees. A false return means stop at
  // once, which differs from a refusal by the user.
  bool accept = true;
  host_.HostKeyOffered(hostKeyBlob);
  if (!host_.HostFingerprint(Fingerprint(hostKeyBlob), accept)) return kStop;
  return accept ? kContinue : kErrorAbortedByUser;
}

bool KeyExchange::VerifyHostSignature(const HostKey& hostKey, std::string_view signature) const {
  // Either flag selects the raw form on the first try. Only a result of 1 counts as verified;
  // other values are failures.
  bool raw = (compatibilityFlags_ & (compatRawSessionId | compatRawDssSignature)) != 0;
  int result = hostKey.Verify(signature, exchangeHash_, raw);
  // Legacy servers may send the bare 40-byte DSS signature without saying so.
  if (result != 1 && (compatibilityFlags_ & compatLegacyServer) != 0) {
    result = hostKey.Verify(signature, exchangeHash_, true);
  }
  return result == 1;
}

// The steps depend on each other: the host is asked about the key, the method adds its fields and
// yields K, the signature is checked over the finished hash, and only then are keys derived.
HandlerResult KeyExchange::HandleReply(std::string_view payload) {
  ByteBuffer reader;
  reader.Append(payload);
  std::string hostKeyBlob;
  std::string signature;
  ByteBuffer encodedSecret;
  if (reader.Length() != payload.size() || !reader.GetString(hostKeyBlob) ||
      !method_->ReadServerValue(reader) || !reader.GetString(signature)) {
    EndExchange();
    return kErrorInvalidData;
  }
  std::string type = TypeOfBlob(hostKeyBlob);
  host_.HostKeyReceived(negotiated_.hostKey.empty() ? type : negotiated_.hostKey,
                        Sha256Fingerprint(hostKeyBlob));
  HandlerResult asked = AskHostFingerprint(hostKeyBlob);
  // The host may have destroyed the session, and this object with it, inside the event.
  if (asked == kStop) return kStop;
  if (asked != kContinue) {
    EndExchange();
    return asked;
  }
  // With no host-key algorithm negotiated, the host still gets the events above for the offered
  // key before the attempt ends with the reason from the negotiation.
  if (CreateHostKey(type) == nullptr || negotiated_.hostKey.empty()) {
    if (negotiated_.hostKey.empty()) failure_ = negotiated_.failure;
    EndExchange();
    return kErrorInvalidData;
  }
  // A blob of another type than the negotiated one leaves nothing to verify with.
  std::unique_ptr<HostKey> hostKey = CreateHostKey(negotiated_.hostKey);
  // Names go through HostKeyBlobType because algorithm and blob type can differ: rsa-sha2-256
  // signs with a key whose blob says ssh-rsa.
  bool valid = type == HostKeyBlobType(negotiated_.hostKey) && hostKey->ReadPublic(hostKeyBlob);
  if (valid) {
    // K_S goes on before Finish adds the method's fields, and K follows last. Another order would
    // give a hash the server did not sign.
    hashInput_.PutString(hostKeyBlob);
    valid = method_->Finish(hashInput_, encodedSecret);
    if (!valid && !method_->Failure().empty()) {
      // The text is copied first, since EndExchange destroys the method that holds it.
      failure_ = method_->Failure();
      EndExchange();
      return kErrorInvalidData;
    }
  }
  if (valid) {
    hashInput_.Append(encodedSecret.View());
    exchangeHash_ = Digest(method_->HashName(), hashInput_.View());
    valid = !exchangeHash_.empty() && VerifyHostSignature(*hostKey, signature);
    // A hybrid exchange cannot tell a changed ECDH key (X25519 takes any 32 bytes) from a
    // wrong signature: both leave H unsigned. Like its other refusals, that ends with 30011
    // and a description naming the exchange.
    if (!valid && HybridKexKnown(method_->Name())) {
      failure_ = method_->Name() +
                 ": the server's signature does not verify over this exchange (its reply was "
                 "changed, or its host key did not sign it)";
      EndExchange();
      return kErrorInvalidData;
    }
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
  // The first exchange hash becomes the session id and stays through later exchanges. It must be
  // set before the derivation below, which hashes it in.
  if (sessionId_.empty()) sessionId_ = exchangeHash_;
  hostKeyName_ = negotiated_.hostKey;
  hostKeySha256_ = Sha256Fingerprint(hostKeyBlob);
  // The buffer now ends with K, so it is wiped as soon as the hash is taken and verified.
  hashInput_.Wipe();
  return DeriveAndSendNewKeys(encodedSecret.View());
}

HandlerResult KeyExchange::DeriveAndSendNewKeys(std::string_view encodedSecret) {
  NewKeys& keys = pending_;
  // One buffer serves the six derivations, sized for the longest. The 1 keeps it from being empty
  // when no algorithm needs any bytes.
  uint32_t longest =
      std::max({keys.cipherOut->IvLength(), keys.cipherIn->IvLength(), keys.cipherOut->KeyLength(),
                keys.cipherIn->KeyLength(), keys.macOut->KeyLength(), keys.macIn->KeyLength(), 1u});
  std::vector<uint8_t> material(longest);
  const char* hash = method_->HashName();
  // Each call overwrites `material`, so a result has to be used before the next call. A, C and E
  // serve what the client sends, B, D and F what it receives.
  auto derive = [&](char letter, uint32_t length) {
    DeriveKey(encodedSecret, exchangeHash_, sessionId_, letter, length, material.data(), hash);
    return material.data();
  };
  keys.cipherOut->SetIV(derive('A', keys.cipherOut->IvLength()));
  keys.cipherIn->SetIV(derive('B', keys.cipherIn->IvLength()));
  bool keyed = keys.cipherOut->SetKey(derive('C', keys.cipherOut->KeyLength())) &&
               keys.cipherIn->SetKey(derive('D', keys.cipherIn->KeyLength())) &&
               keys.macOut->SetKey(derive('E', keys.macOut->KeyLength())) &&
               keys.macIn->SetKey(derive('F', keys.macIn->KeyLength()));
  // Wiped before `keyed` is tested, so that a failed SetKey leaves no key bytes here either.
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
  // A hybrid post-quantum exchange is named beside the host key, so that a host that reads only
  // this event learns of it; every other exchange leaves the text as it has always been.
  if (HybridKexKnown(negotiated_.kex)) cryptoInformation_.keys += ", " + negotiated_.kex;

  // The ephemeral private key has done its work once the keys are derived, so it is destroyed with
  // the method.
  method_.reset();
  ByteBuffer newKeys;
  newKeys.PutByte(SSH_MSG_NEWKEYS);
  // NEWKEYS goes out before the host receives the new keys, because the message itself still
  // travels under the old ones.
  host_.SendPayload(newKeys);
  phase_ = Phase::kAwaitingNewKeys;
  host_.NewKeysSent(std::move(pending_));
  pending_ = NewKeys();
  return kContinue;
}

HandlerResult KeyExchange::HandleNewKeys(std::string_view) {
  if (phase_ != Phase::kAwaitingNewKeys) return kErrorInvalidData;
  // Noted before firstExchangeDone_ changes, because the host is told at the end which kind of
  // exchange this was. A rekey skips the question below.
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
