// User authentication driven in memory: a scripted server answers each request the client
// sends, so the order of methods, the fallbacks and the error codes show as one sequence.
#include "ssh/user_auth.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bvk {
namespace {

constexpr uint8_t kServiceAccept = 6;
constexpr uint8_t kUserAuthRequest = 50;
constexpr uint8_t kFailure = 51;
constexpr uint8_t kSuccess = 52;
constexpr uint8_t kBanner = 53;
// Number 60 is shared by several replies and its meaning follows from the method in progress:
// PK_OK after a key query, a list of prompts under keyboard-interactive, a password change request
// after a password.
constexpr uint8_t kMessage60 = 60;
constexpr uint8_t kInfoResponse = 61;

const std::string kSessionId = "0123456789abcdefghij";  // 20 bytes, as SHA-1 gives

// Reads the next string and moves the buffer past it. A failed read is recorded as a test failure
// but does not stop the caller, which goes on with whatever was read.
std::string Str(ByteBuffer& b) {
  std::string s;
  EXPECT_TRUE(b.GetString(s));
  return s;
}

// An RSA key made by OpenSSL for the test, signing as ssh-rsa does (RFC 4253 §6.6).
class TestRsaKey : public AuthKey {
 public:
  // Each construction generates a new key pair, so two instances have different public blobs. The
  // scripted server counts on this when it has to name a key other than the one queried.
  TestRsaKey() : key_(EVP_RSA_gen(1024)) {}
  ~TestRsaKey() override { EVP_PKEY_free(key_); }
  // The destructor frees key_, so a copy would free the same key twice.
  TestRsaKey(const TestRsaKey&) = delete;
  TestRsaKey& operator=(const TestRsaKey&) = delete;

  std::string Name() const override { return "ssh-rsa"; }
  std::string PublicBlob() const override {
    // With a null pointer passed in, OpenSSL allocates the BIGNUM itself, so both numbers belong
    // to this method and are freed below. The blob holds e before n, the order VerifyRsa reads
    // them back in.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_E, &e);
    ByteBuffer blob;
    blob.PutString("ssh-rsa");
    blob.PutMpint(e);
    blob.PutMpint(n);
    BN_free(n);
    BN_free(e);
    return std::string(blob.View());
  }
  bool SamePublicKey(std::string_view name, std::string_view blob) const override {
    return name == Name() && blob == PublicBlob();
  }
  // Produces the signature blob: the algorithm name, then the raw RSA signature, each as a
  // length-prefixed string. The flags are stored before the failure check, so they can be
  // inspected even when signing is told to fail. `signature` is written only on success.
  bool Sign(std::string_view data, uint32_t flags, std::string& signature) const override {
    signFlags = flags;
    if (failSigning) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = 0;
    std::string raw;
    // The first EVP_DigestSign call has no output buffer and only reports the size needed, 128
    // bytes for a 1024-bit key. The second call signs and sets `length` to the bytes really
    // written, which is why the blob takes `length` below.
    bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key_) == 1 &&
              EVP_DigestSign(ctx, nullptr, &length,
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    if (ok) {
      raw.resize(length);
      ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(raw.data()), &length,
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    }
    EVP_MD_CTX_free(ctx);
    if (!ok) return false;
    ByteBuffer blob;
    blob.PutString("ssh-rsa");
    blob.PutString(raw.data(), static_cast<uint32_t>(length));
    signature.assign(blob.View());
    return true;
  }

  bool failSigning = false;
  // Starts at a value that masking with 3 can never give, so a key that was never asked to sign
  // cannot pass for one that got the right flags. It is mutable because Sign is const.
  mutable uint32_t signFlags = 0xFF;

 private:
  EVP_PKEY* key_;
};

// RFC 4253 §6.6: verifies an ssh-rsa signature blob over `data` with the key in `publicBlob`,
// rebuilt from that blob alone.
bool VerifyRsa(std::string_view publicBlob, std::string_view data, std::string_view signature) {
  // Parsing, key building and verifying are chained through `ok`: after the first failure the
  // later steps are skipped, yet control still reaches the frees at the end. A malformed blob
  // therefore gives false, just as a wrong signature does.
  ByteBuffer blob;
  blob.Append(publicBlob);
  std::string type;
  BIGNUM* e = BN_new();
  BIGNUM* n = BN_new();
  bool ok =
      blob.GetString(type) && type == "ssh-rsa" && blob.GetMpint(e) > 0 && blob.GetMpint(n) > 0;
  ByteBuffer sig;
  sig.Append(signature);
  std::string sigType;
  std::string raw;
  ok = ok && sig.GetString(sigType) && sigType == "ssh-rsa" && sig.GetString(raw);

  // The builder refers to n and e until OSSL_PARAM_BLD_to_param copies them out, so both numbers
  // must stay alive up to that call.
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  // Stays null when the key cannot be built. The verify step is then skipped through `ok`, and
  // EVP_PKEY_free accepts null.
  EVP_PKEY* key = nullptr;
  ok = ok && EVP_PKEY_fromdata_init(pctx) == 1 &&
       EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ok = ok && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
       EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                        reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(pctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(e);
  BN_free(n);
  return ok;
}

// Stands in for the session that owns the authentication: it keeps a copy of each payload instead
// of sending it, and answers challenges from a table. Tests set the public fields before the run
// and read the recorded ones afterwards.
class RecordingHost : public UserAuth::Host {
 public:
  void SendPayload(const ByteBuffer& payload) override { sent.emplace_back(payload.View()); }
  std::string_view SessionIdentifier() const override { return kSessionId; }
  uint32_t CompatibilityFlags() const override { return compatFlags; }
  bool LoginChallenge(std::string_view prompt, std::string& response) override {
    // `response` arrives holding the default answer, so it has to be recorded before a scripted
    // reply overwrites it. A prompt without a scripted reply leaves the default in place.
    challenges.push_back({std::string(prompt), response});
    auto replacement = replies.find(std::string(prompt));
    if (replacement != replies.end()) response = replacement->second;
    return alive;
  }

  std::vector<std::string> sent;
  uint32_t compatFlags = 0;
  struct Challenge {
    std::string prompt;
    std::string defaultAnswer;
  };
  std::vector<Challenge> challenges;
  std::map<std::string, std::string> replies;  // prompt -> answer the host gives instead
  // Returned from every challenge; false tells the client that its host has gone away.
  bool alive = true;
};

// The switch a session runs over authentication messages.
HandlerResult Dispatch(UserAuth& auth, const std::string& payload) {
  ByteBuffer message;
  message.Append(payload);
  // GetByte consumes the message number, so each handler receives the buffer positioned at the
  // first field after it.
  switch (message.GetByte()) {
    case kServiceAccept:
      return auth.OnServiceAccept(message);
    case kFailure:
      return auth.OnUserAuthFailure(message);
    case kSuccess:
      return auth.OnUserAuthSuccess(message);
    case kBanner:
      return auth.OnUserAuthBanner(message);
    case kMessage60:
      return auth.OnUserAuth60(message);
  }
  // Any other number marks the test as failed, and the stop result also ends the loop in
  // Authenticate.
  ADD_FAILURE() << "unexpected message";
  return kHandlerStop;
}

// Builds a refusal carrying a comma-separated method list. The closing zero byte is the
// partial-success flag, here false.
std::string Failure(std::string_view methods) {
  ByteBuffer m;
  m.PutByte(kFailure);
  m.PutString(methods);
  m.PutByte(0);
  return std::string(m.View());
}

// Builds a keyboard-interactive request: name, instruction, an empty language tag, the prompt
// count, then each prompt with a zero echo byte, meaning that the typed answer should not be
// shown.
std::string InfoRequest(const std::vector<std::string>& prompts) {
  ByteBuffer m;
  m.PutByte(kMessage60);
  m.PutString("name");
  m.PutString("instruction");
  m.PutString("");
  m.PutUint32(static_cast<uint32_t>(prompts.size()));
  for (const auto& p : prompts) {
    m.PutString(p);
    m.PutByte(0);
  }
  return std::string(m.View());
}

// One request the client sent, decoded far enough to name it.
struct SentRequest {
  std::string label;      // "none", "publickey?", "publickey!", "password", "info-response", ...
  std::string secret;     // the password or SecurID text carried
  std::string keyBlob;    // publickey: the blob
  std::string signature;  // signed publickey: the signature
  uint32_t signedLength = 0;  // signed publickey: bytes before the signature string
};

// Checks the fields that user authentication requests have in common, then the layout belonging to
// the method. The final length check catches surplus bytes, and for an unknown method any body at
// all. An info-response returns early with its answers unread, so tests that need them parse the
// payload themselves.
SentRequest Decode(const std::string& payload) {
  ByteBuffer m;
  m.Append(payload);
  SentRequest r;
  uint8_t type = m.GetByte();
  if (type == kInfoResponse) {
    r.label = "info-response";
    return r;
  }
  EXPECT_EQ(type, kUserAuthRequest);
  EXPECT_EQ(Str(m), "tester");
  EXPECT_EQ(Str(m), "ssh-connection");
  std::string method = Str(m);
  r.label = method;
  if (method == "publickey") {
    // This flag separates the query, which only asks whether the key would do, from the signed
    // request. The label gets "?" or "!" accordingly, so scripts and expected sequences can tell
    // the two apart.
    bool withSignature = m.GetByte() != 0;
    EXPECT_EQ(Str(m), "ssh-rsa");
    r.keyBlob = Str(m);
    r.label += withSignature ? "!" : "?";
    if (withSignature) {
      // Taken before the signature is read, this is the number of bytes consumed so far. With a
      // 1024-bit key and exponent 65537 the payload has 356 bytes, of which 147 are the signature
      // string, leaving 209 signed bytes.
      r.signedLength = static_cast<uint32_t>(payload.size()) - m.Length();
      r.signature = Str(m);
    }
  } else if (method == "password" || method == "user@example.com") {
    // The zero byte says that no new password follows the current one.
    EXPECT_EQ(m.GetByte(), 0);
    r.secret = Str(m);
  } else if (method == "keyboard-interactive") {
    EXPECT_EQ(Str(m), "");  // language tag
    EXPECT_EQ(Str(m), "");  // submethods
  }
  EXPECT_EQ(m.Length(), 0u) << method;
  return r;
}

// The cases fill this by position, so reordering the fields would silently change what they
// script.
struct ServerScript {
  std::string offered;         // the methods of the first failure
  std::string accepts;         // the request label that succeeds
  bool pkOk = true;            // the query is answered with PK_OK
  bool pkOkOtherBlob = false;  // ... naming a key other than the one queried
};

// `labels` and `requests` grow together, so the same index names the same request in both; index 0
// is the first request after the service was accepted. `success` records that the server sent its
// success message, not what the client made of it.
struct AuthRun {
  std::vector<std::string> labels;
  HandlerResult result = kHandlerContinue;
  bool success = false;
  std::vector<SentRequest> requests;
};

// Drives one authentication to its end: the scripted server answers every request.
AuthRun Authenticate(UserAuth& auth, RecordingHost& host, const ServerScript& script) {
  AuthRun run;
  auth.RequestService();
  run.result = Dispatch(auth, std::string(1, static_cast<char>(kServiceAccept)));
  // Element 0 of `sent` was answered by the accept just dispatched, so replies begin at index 1.
  // RequestService has to run first for this count to hold.
  size_t answered = 1;  // the service request
  // The step limit ends the run if the client keeps sending requests without coming to a result.
  for (int step = 0; step < 20 && run.result == kHandlerContinue && !run.success; ++step) {
    // A client that falls silent leaves the result at kHandlerContinue with `success` false. The
    // sequence test detects that pairing, because it expects success whenever the result is
    // kHandlerContinue.
    if (host.sent.size() <= answered) break;
    SentRequest request = Decode(host.sent[answered++]);
    run.labels.push_back(request.label);
    run.requests.push_back(request);
    std::string answer;
    const std::string& label = request.label;
    // The query is handled before the comparison with `accepts`. With pkOk false it drops through
    // to the later branches and is normally refused.
    if (label == "publickey?" && script.pkOk) {
      ByteBuffer m;
      m.PutByte(kMessage60);
      m.PutString("ssh-rsa");
      m.PutString(script.pkOkOtherBlob ? TestRsaKey().PublicBlob() : request.keyBlob);
      answer = m.View();
    } else if (label == "keyboard-interactive") {
      // This method is always answered with one prompt and never accepted outright. A script that
      // wants it to succeed must accept "info-response"; naming "keyboard-interactive" in
      // `accepts` has no effect, which the last sequence case uses to run through to a refusal.
      answer = InfoRequest({"Password: "});
    } else if (label == script.accepts) {
      answer = std::string(1, static_cast<char>(kSuccess));
    } else {
      // Every refusal repeats the same list, including methods already tried, so the client must
      // keep its own record of what is left.
      answer = Failure(script.offered);
    }
    // Each branch above writes at least the message number, so index 0 exists. The flag comes from
    // the answer itself and ends the loop after the client has handled it.
    run.success = answer[0] == static_cast<char>(kSuccess);
    run.result = Dispatch(auth, answer);
  }
  return run;
}

struct SequenceCase {
  const char* name;
  AuthenticationsEnum authentication;
  bool usableKey;
  ServerScript server;
  std::vector<std::string> expected;
  HandlerResult result;  // kHandlerContinue with success
};

class AuthSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(AuthSequenceTest, RequestsInOrderAndOutcome) {
  const SequenceCase& c = GetParam();
  RecordingHost host;
  UserAuth auth(host, {"tester", "secret", c.authentication, "key bytes"});
  bool usable = c.usableKey;
  // The return type is spelled out because the two returns, a null pointer and a key object, would
  // not deduce to one type. Null means that the key bytes could not be read.
  auth.SetKeyLoader([usable](std::string_view bytes) -> std::unique_ptr<AuthKey> {
    EXPECT_EQ(bytes, "key bytes");
    if (!usable) return nullptr;
    return std::make_unique<TestRsaKey>();
  });

  AuthRun run = Authenticate(auth, host, c.server);
  EXPECT_EQ(run.labels, c.expected);
  EXPECT_EQ(run.result, c.result);
  EXPECT_EQ(run.success, c.result == kHandlerContinue);
  // Whichever method carries the password as text must carry the configured one; the other
  // requests leave `secret` empty and are passed over.
  for (const SentRequest& r : run.requests) {
    if (r.label == "password" || r.label == "user@example.com") {
      EXPECT_EQ(r.secret, "secret");
    }
  }
}

const char* kAllThree = "publickey,password,keyboard-interactive";

// In the second case "none" is refused with the full list; the key query gets PK_OK and the signed
// request a refusal; the password is refused; one prompt is answered and refused too. No method is
// left, so the result is 30015. The other cases vary one element at a time: the configured method,
// the key, the list offered or the request accepted. A key that cannot be loaded sends no
// publickey request at all, and the password follows even under authPubkey.
INSTANTIATE_TEST_SUITE_P(
    Sequences, AuthSequenceTest,
    ::testing::Values(
        SequenceCase{"PasswordSettingRefusedEverywhere",
                     authPassword,
                     true,
                     {kAllThree, ""},
                     {"none", "password", "keyboard-interactive", "info-response"},
                     30015},
        SequenceCase{"BothWithKeyRefusedEverywhere",
                     authBoth,
                     true,
                     {kAllThree, ""},
                     {"none", "publickey?", "publickey!", "password", "keyboard-interactive",
                      "info-response"},
                     30015},
        SequenceCase{
            "NoneAccepted", authBoth, true, {kAllThree, "none"}, {"none"}, kHandlerContinue},
        SequenceCase{"PublicKeyAccepted",
                     authPubkey,
                     true,
                     {kAllThree, "publickey!"},
                     {"none", "publickey?", "publickey!"},
                     kHandlerContinue},
        SequenceCase{"PublicKeyQueryRefused",
                     authPubkey,
                     true,
                     {"publickey", "", false},
                     {"none", "publickey?"},
                     30015},
        SequenceCase{"UnreadableKeyFallsBackToPassword",
                     authPubkey,
                     false,
                     {"publickey,password", ""},
                     {"none", "password"},
                     30015},
        SequenceCase{"PkOkForAnotherKeyIsNotSigned",
                     authBoth,
                     true,
                     {kAllThree, "password", true, true},
                     {"none", "publickey?", "password"},
                     kHandlerContinue},
        SequenceCase{"SecurIdOnlyWhenChosen",
                     authSecurID,
                     true,
                     {"user@example.com,password", ""},
                     {"none", "user@example.com"},
                     30015},
        SequenceCase{"SecurIdNotTriedUnderBoth",
                     authBoth,
                     false,
                     {"user@example.com,password", "password"},
                     {"none", "password"},
                     kHandlerContinue},
        SequenceCase{"KeyboardInteractiveAccepted",
                     authKeyboardInteractive,
                     true,
                     {"password,keyboard-interactive", "info-response"},
                     {"none", "keyboard-interactive", "info-response"},
                     kHandlerContinue},
        SequenceCase{
            "NothingUsableOffered", authPassword, true, {"publickey", ""}, {"none"}, 30015},
        SequenceCase{"OnlyWholeNamesMatch",
                     authPassword,
                     true,
                     {"passwords,xpassword,keyboard-interactive-x", ""},
                     {"none"},
                     30015},
        SequenceCase{"LaterFailureListsIgnored",
                     authPassword,
                     true,
                     {"password,keyboard-interactive", "keyboard-interactive"},
                     {"none", "password", "keyboard-interactive", "info-response"},
                     30015}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserAuthTest, ServiceRequestAsksForUserAuth) {
  RecordingHost host;
  UserAuth auth(host, {"tester", "secret", authPassword, ""});
  auth.RequestService();
  ASSERT_EQ(host.sent.size(), 1u);
  ByteBuffer m;
  m.Append(host.sent[0]);
  // Message 5 is the transport layer's service request, and the service name is its only field.
  EXPECT_EQ(m.GetByte(), 5);
  EXPECT_EQ(Str(m), "ssh-userauth");
  EXPECT_EQ(m.Length(), 0u);
}

TEST(UserAuthTest, RequestDueWithNoMethodLeftGivesUp) {
  RecordingHost host;
  UserAuth auth(host, {"tester", "secret", authPassword, ""});
  std::string accept(1, static_cast<char>(kServiceAccept));
  // The first accept uses up "none". No refusal has supplied a method list, so the second finds
  // nothing to send and gives up with 30030. RequestService is not called here, which makes "none"
  // the only payload.
  EXPECT_EQ(Dispatch(auth, accept), kHandlerContinue);  // "none"
  EXPECT_EQ(Dispatch(auth, accept), 30030);
  EXPECT_EQ(host.sent.size(), 1u);
}

TEST(UserAuthTest, BannerAndPasswordChangeRequestAsUsedByServers) {
  // A banner changes nothing; a PASSWD_CHANGEREQ (also number 60) refuses the password, and the
  // next method follows.
  RecordingHost host;
  UserAuth auth(host, {"tester", "secret", authPassword, ""});
  Dispatch(auth, std::string(1, static_cast<char>(kServiceAccept)));
  ByteBuffer banner;
  banner.PutByte(kBanner);
  banner.PutString("Welcome\r\n");
  banner.PutString("en");
  EXPECT_EQ(Dispatch(auth, std::string(banner.View())), kHandlerContinue);
  EXPECT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(Dispatch(auth, Failure("password,keyboard-interactive")), kHandlerContinue);
  EXPECT_EQ(Decode(host.sent.back()).label, "password");
  ByteBuffer change;
  // The last request was a password, so number 60 has to be read as a change request with a prompt
  // and a language tag. Read as a list of prompts, it would not lead on to the next method.
  change.PutByte(kMessage60);
  change.PutString("Password expired");
  change.PutString("en");
  EXPECT_EQ(Dispatch(auth, std::string(change.View())), kHandlerContinue);
  EXPECT_EQ(Decode(host.sent.back()).label, "keyboard-interactive");
}

// The signature of the public-key request must verify, with the key in the request, over the
// session identifier followed by the request up to the signature (RFC 4252 §7).
struct SignatureCase {
  const char* name;
  uint32_t compatFlags;
  // True when the signed data starts with the bare 20 identifier bytes, false when a four-byte
  // length precedes them, making 24.
  bool rawSessionId;
};

class PublicKeySignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(PublicKeySignatureTest, VerifiesWithTheRequestsKey) {
  RecordingHost host;
  host.compatFlags = GetParam().compatFlags;
  UserAuth auth(host, {"tester", "secret", authPubkey, "k"});
  // Observes the key without owning it. Ownership leaves with the returned pointer, so `signer`
  // may be read only while `auth` exists and still holds that key.
  TestRsaKey* signer = nullptr;
  auth.SetKeyLoader([&signer](std::string_view) {
    auto k = std::make_unique<TestRsaKey>();
    signer = k.get();
    return k;
  });
  AuthRun run = Authenticate(auth, host, {"publickey", "publickey!"});
  // A fatal check, because the code below indexes requests 1 and 2.
  ASSERT_EQ(run.labels, (std::vector<std::string>{"none", "publickey?", "publickey!"}));
  ASSERT_NE(signer, nullptr);
  const SentRequest& query = run.requests[1];
  const SentRequest& signedRequest = run.requests[2];
  EXPECT_EQ(signedRequest.keyBlob, query.keyBlob);
  // The signer is given only the two lowest compatibility bits: flags of 7 arrive as 3, while 0, 1
  // and 2 arrive unchanged.
  EXPECT_EQ(signer->signFlags, GetParam().compatFlags & 3);

  ByteBuffer sessionPart;
  if (GetParam().rawSessionId) {
    sessionPart.Append(kSessionId);
  } else {
    sessionPart.PutString(kSessionId);
  }
  // Rebuilds the signed data from what went over the wire. The last payload is the signed request,
  // cut just before its signature string; with 209 such bytes the data is 233 bytes long in string
  // form and 229 in raw form.
  std::string data =
      std::string(sessionPart.View()) + host.sent.back().substr(0, signedRequest.signedLength);
  EXPECT_TRUE(VerifyRsa(signedRequest.keyBlob, data, signedRequest.signature));
  // The other session-identifier form must not verify: the test tells the two apart.
  ByteBuffer otherPart;
  if (GetParam().rawSessionId) {
    otherPart.PutString(kSessionId);
  } else {
    otherPart.Append(kSessionId);
  }
  std::string other =
      std::string(otherPart.View()) + host.sent.back().substr(0, signedRequest.signedLength);
  EXPECT_FALSE(VerifyRsa(signedRequest.keyBlob, other, signedRequest.signature));
}

// Bit 1 alone selects the raw form: 1 and 7 contain it, 0 and 2 do not.
INSTANTIATE_TEST_SUITE_P(SessionIdForms, PublicKeySignatureTest,
                         ::testing::Values(SignatureCase{"AsString", 0, false},
                                           SignatureCase{"RawUnderCompatFlag", 1, true},
                                           SignatureCase{"AllLegacyFlags", 7, true},
                                           SignatureCase{"DssFlagOnly", 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UserAuthTest, FailedSigningMovesToTheNextMethod) {
  RecordingHost host;
  UserAuth auth(host, {"tester", "secret", authBoth, "k"});
  auth.SetKeyLoader([](std::string_view) {
    auto k = std::make_unique<TestRsaKey>();
    // The server still answers the query with PK_OK, so the failure comes only when the signature
    // is due. No signed request goes out, and the password follows without another server message.
    k->failSigning = true;
    return k;
  });
  AuthRun run = Authenticate(auth, host, {kAllThree, "password"});
  EXPECT_EQ(run.labels, (std::vector<std::string>{"none", "publickey?", "password"}));
  EXPECT_TRUE(run.success);
}

// Keyboard-interactive: the lines of Password answer the prompts in turn, the last line
// answering any further prompt; the LoginChallenge handler sees each default and may replace it.
struct PromptCase {
  const char* name;
  std::string password;
  std::vector<std::string> prompts;
  std::map<std::string, std::string> hostReplies;
  // Differs from `answers` only where hostReplies holds an entry for the prompt.
  std::vector<std::string> defaults;  // what the handler is offered
  std::vector<std::string> answers;   // what goes on the wire
};

class KeyboardInteractiveTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(KeyboardInteractiveTest, AnswersPrompts) {
  const PromptCase& c = GetParam();
  RecordingHost host;
  host.replies = c.hostReplies;
  UserAuth auth(host, {"tester", c.password, authKeyboardInteractive, ""});
  Dispatch(auth, std::string(1, static_cast<char>(kServiceAccept)));
  // Offering this method alone makes it the next request, whatever else the client might prefer.
  Dispatch(auth, Failure("keyboard-interactive"));
  ASSERT_EQ(Decode(host.sent.back()).label, "keyboard-interactive");
  ASSERT_EQ(Dispatch(auth, InfoRequest(c.prompts)), kHandlerContinue);

  std::vector<std::string> defaults;
  for (size_t i = 0; i < host.challenges.size(); ++i) {
    EXPECT_EQ(host.challenges[i].prompt, c.prompts[i]);
    defaults.push_back(host.challenges[i].defaultAnswer);
  }
  EXPECT_EQ(defaults, c.defaults);
  ByteBuffer m;
  // Parsed here by hand because Decode stops at the label of an info-response. The count must
  // match before the answers are read, and nothing may remain after them.
  m.Append(host.sent.back());
  EXPECT_EQ(m.GetByte(), kInfoResponse);
  ASSERT_EQ(m.GetUint32(), c.prompts.size());
  std::vector<std::string> answers;
  for (size_t i = 0; i < c.prompts.size(); ++i) answers.push_back(Str(m));
  EXPECT_EQ(m.Length(), 0u);
  EXPECT_EQ(answers, c.answers);
}

// With "first\nsecond" and prompts A, B and C, the third prompt finds no line of its own and gets
// "second" again. In the replacement case the handler is still offered "second" for "Token: ", but
// "424242" is sent. A request without prompts still gets a response, with a count of zero.
INSTANTIATE_TEST_SUITE_P(Prompts, KeyboardInteractiveTest,
                         ::testing::Values(PromptCase{"TwoLinesTwoPrompts",
                                                      "first\nsecond",
                                                      {"Password: ", "Token: "},
                                                      {},
                                                      {"first", "second"},
                                                      {"first", "second"}},
                                           PromptCase{"ThirdPromptGetsLastLineAgain",
                                                      "first\nsecond",
                                                      {"A", "B", "C"},
                                                      {},
                                                      {"first", "second", "second"},
                                                      {"first", "second", "second"}},
                                           PromptCase{"CarriageReturnDropped",
                                                      "first\r\nsecond",
                                                      {"A", "B"},
                                                      {},
                                                      {"first", "second"},
                                                      {"first", "second"}},
                                           PromptCase{"HandlerReplacesOneAnswer",
                                                      "first\nsecond",
                                                      {"Password: ", "Token: "},
                                                      {{"Token: ", "424242"}},
                                                      {"first", "second"},
                                                      {"first", "424242"}},
                                           PromptCase{"SingleLineAnswersAll",
                                                      "only",
                                                      {"A", "B"},
                                                      {},
                                                      {"only", "only"},
                                                      {"only", "only"}},
                                           PromptCase{"NoPrompts", "x", {}, {}, {}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UserAuthTest, HostGoneDuringChallengeSendsNothing) {
  RecordingHost host;
  host.alive = false;
  UserAuth auth(host, {"tester", "a\nb", authKeyboardInteractive, ""});
  Dispatch(auth, std::string(1, static_cast<char>(kServiceAccept)));
  Dispatch(auth, Failure("keyboard-interactive"));
  size_t before = host.sent.size();
  EXPECT_EQ(Dispatch(auth, InfoRequest({"A", "B"})), kHandlerStop);
  // The false return on prompt A ends the exchange: B is never shown, and no partial response is
  // sent.
  EXPECT_EQ(host.challenges.size(), 1u);
  EXPECT_EQ(host.sent.size(), before);
}

TEST(UserAuthTest, PromptCountBeyondTheMessageIsRefusedWithoutEvents) {
  RecordingHost host;
  UserAuth auth(host, {"tester", "a", authKeyboardInteractive, ""});
  Dispatch(auth, std::string(1, static_cast<char>(kServiceAccept)));
  Dispatch(auth, Failure("keyboard-interactive"));
  ByteBuffer m;
  m.PutByte(kMessage60);
  m.PutString("");
  m.PutString("");
  m.PutString("");
  // The count claims far more prompts than the single one that follows. Since no challenge is
  // recorded, the message must be refused before even that readable prompt reaches the host.
  m.PutUint32(0xFFFFFFFF);
  m.PutString("one prompt only");
  m.PutByte(0);
  size_t before = host.sent.size();
  EXPECT_EQ(Dispatch(auth, std::string(m.View())), 30011);
  EXPECT_TRUE(host.challenges.empty());
  EXPECT_EQ(host.sent.size(), before);
}

}  // namespace
}  // namespace bvk
