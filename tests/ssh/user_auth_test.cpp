// User authentication driven in memory: a scripted server answers each request the client
// sends, so the order of methods, the fallbacks and the error codes show as one sequence.
#include "ssh/user_auth.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ssh/user_key.h"
#include "tests/support/case_names.h"
#include "tests/support/peer_keys.h"

namespace bvk {
namespace {

using test::PrintTo;

constexpr uint8_t kServiceAccept = 6;
constexpr uint8_t kUserAuthRequest = 50;
constexpr uint8_t kFailure = 51;
constexpr uint8_t kSuccess = 52;
constexpr uint8_t kBanner = 53;
// Three messages share number 60: PK_OK, the keyboard-interactive INFO_REQUEST and the password
// change request. The number alone does not tell them apart; the method the client has pending
// does. The tests send all three shapes through the same handler.
constexpr uint8_t kMessage60 = 60;
constexpr uint8_t kInfoResponse = 61;

const std::string kSessionId = "0123456789abcdefghij";  // 20 bytes, as SHA-1 gives

std::string Str(ByteBuffer& b) {
  std::string s;
  EXPECT_TRUE(b.GetString(s));
  return s;
}

using test::PeerKeyType;

// The blob of a public key line "ssh-rsa AAAA... comment", decoded from its base64.
std::string BlobOfPublicLine(const std::string& line) {
  // Takes the text between the first and the second space. Without a second space the computed
  // count is huge, and substr stops at the end of the line.
  size_t start = line.find(' ') + 1;
  std::string text = line.substr(start, line.find(' ', start) - start);
  std::string blob(text.size(), '\0');
  // Decoding yields three bytes for four characters, so a buffer as long as the text is large
  // enough.
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  EXPECT_GT(n, 0);
  // EVP_DecodeBlock counts the '=' padding as zero bytes, which would spoil a comparison of blobs.
  // Eight characters ending in one '=' decode to 6 bytes, of which 5 belong to the blob.
  size_t padding = text.size() - text.find_last_not_of('=') - 1;
  blob.resize(static_cast<size_t>(n) - padding);
  return blob;
}

// A key that refuses to sign, for the fallback after a failed signature.
class UnsigningKey : public RsaHostKey {
 public:
  // Signing alone is overridden, so the key still yields its real public blob: the query can be
  // answered with PK_OK, and the failure appears only when the signature is due.
  bool Sign(std::string_view, uint32_t, std::string&) const override { return false; }
};

// Has the shape SetKeyLoader expects, which is why the unused second parameter is there. The PEM
// text is parsed by the library directly, and the resulting key is handed to an UnsigningKey.
std::unique_ptr<HostKey> LoadUnsigningKey(std::string_view pem, std::string_view) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(""));
  BIO_free(bio);
  auto unsigning = std::make_unique<UnsigningKey>();
  EXPECT_TRUE(unsigning->Adopt(key));
  return unsigning;
}

// RFC 4253 §6.6, checked with the library alone: does `signature` (a signature blob, or the
// bare 40 bytes of ssh-dss when `bareDss`) verify over `data` with the key in `publicBlob`?
bool VerifyWithBlob(std::string_view publicBlob, std::string_view data, std::string_view signature,
                    bool bareDss, std::string_view algorithm = {}) {
  ByteBuffer blob;
  blob.Append(publicBlob);
  std::string type;
  if (!blob.GetString(type)) return false;
  bool rsa = type == "ssh-rsa";
  // The names stand in the order in which the blob stores its numbers: e, n for ssh-rsa and p, q,
  // g, y for ssh-dss. The loop below pairs them by position, so a changed order would build a
  // different key.
  std::vector<const char*> names =
      rsa ? std::vector<const char*>{OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_N}
          : std::vector<const char*>{OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q,
                                     OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_PUB_KEY};
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  // The parameter builder keeps pointers to these numbers until OSSL_PARAM_BLD_to_param has run,
  // so they must outlive that call; they are freed at the end with the other objects.
  std::vector<BIGNUM*> numbers;
  for (const char* name : names) {
    numbers.push_back(BN_new());
    blob.GetMpint(numbers.back());
    OSSL_PARAM_BLD_push_BN(build, name, numbers.back());
  }
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, rsa ? "RSA" : "DSA", nullptr);
  EVP_PKEY* key = nullptr;
  bool ok = EVP_PKEY_fromdata_init(pctx) == 1 &&
            EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;

  std::string raw(signature);
  // The standard form wraps the signature in two strings, the algorithm name and the raw bytes,
  // with nothing after them. The bare ssh-dss form has no wrapper, so `raw` stays the signature as
  // it came.
  if (!bareDss) {
    ByteBuffer sig;
    sig.Append(signature);
    std::string sigType;
    ok = ok && sig.GetString(sigType) && sigType == (algorithm.empty() ? type : algorithm) &&
         sig.GetString(raw) && sig.Length() == 0;
  }
  if (ok && !rsa) {
    // ssh-dss carries r and s as 20 bytes each; the library wants them DER-encoded.
    ok = raw.size() == 40;
    DSA_SIG* dsaSig = DSA_SIG_new();
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    // DSA_SIG_set0 takes ownership of both numbers, so DSA_SIG_free releases them and they must
    // not be freed separately.
    DSA_SIG_set0(dsaSig, BN_bin2bn(bytes, 20, nullptr), BN_bin2bn(bytes + 20, 20, nullptr));
    unsigned char* der = nullptr;
    // With a null output pointer i2d_DSA_SIG allocates the buffer itself, which is why it is
    // released with OPENSSL_free once copied into `raw`.
    int derLength = i2d_DSA_SIG(dsaSig, &der);
    raw.assign(reinterpret_cast<char*>(der), static_cast<size_t>(derLength));
    OPENSSL_free(der);
    DSA_SIG_free(dsaSig);
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // RFC 8332: rsa-sha2-256 and rsa-sha2-512 hash with SHA-256 and SHA-512.
  const EVP_MD* digest = algorithm == "rsa-sha2-512"   ? EVP_sha512()
                         : algorithm == "rsa-sha2-256" ? EVP_sha256()
                                                       : EVP_sha1();
  // `ok` gathers the outcome of the earlier checks, and the short circuit keeps a key that could
  // not be built away from the verification. Control still reaches the cleanup below in either
  // case.
  ok = ok && EVP_DigestVerifyInit(ctx, nullptr, digest, nullptr, key) == 1 &&
       EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                        reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(pctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  for (BIGNUM* n : numbers) BN_free(n);
  return ok;
}

// Takes the place of the session: it keeps the payloads the client sends and the challenges it
// raises. The flags, the server's algorithm list and the replies are plain fields that a test sets
// before it drives the exchange.
class RecordingHost : public UserAuth::Host {
 public:
  void SendPayload(const ByteBuffer& payload) override { sent.emplace_back(payload.View()); }
  std::string_view SessionIdentifier() const override { return kSessionId; }
  uint32_t CompatibilityFlags() const override { return compatFlags; }
  const std::string& ServerSignatureAlgorithms() const override { return serverSigAlgs; }
  bool LoginChallenge(std::string_view prompt, std::string& response) override {
    // The proposed answer is recorded before it may be replaced, so a test can compare what the
    // handler was offered with what goes on the wire.
    challenges.push_back({std::string(prompt), response});
    auto replacement = replies.find(std::string(prompt));
    if (replacement != replies.end()) response = replacement->second;
    return alive;
  }

  std::vector<std::string> sent;
  uint32_t compatFlags = 0;
  std::string serverSigAlgs;
  struct Challenge {
    std::string prompt;
    std::string defaultAnswer;
  };
  std::vector<Challenge> challenges;
  std::map<std::string, std::string> replies;  // prompt -> answer the host gives instead
  // Returned by LoginChallenge; false plays a host that went away during the event, upon which the
  // client must stop.
  bool alive = true;
};

// The switch a session runs over authentication messages.
HandlerResult Dispatch(UserAuth& auth, const std::string& payload) {
  ByteBuffer message;
  message.Append(payload);
  // GetByte consumes the message number, so the handlers receive the message from its first field
  // on.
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
      return auth.OnPkOkOrInfoRequest(message);
  }
  ADD_FAILURE() << "unexpected message";
  return kHandlerStop;
}

// The byte after the method list is the partial-success flag; 0 means the refused request did not
// complete a step of the login.
std::string Failure(std::string_view methods) {
  ByteBuffer m;
  m.PutByte(kFailure);
  m.PutString(methods);
  m.PutByte(0);
  return std::string(m.View());
}

// Builds number 60 in its INFO_REQUEST shape: name, instruction, language tag, prompt count, then
// each prompt with an echo byte of 0, which asks for hidden input.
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
  std::string keyType;    // publickey: the algorithm named
  std::string secret;     // the password or SecurID text carried
  std::string keyBlob;    // publickey: the blob
  std::string signature;  // signed publickey: the signature
  uint32_t signedLength = 0;  // signed publickey: bytes before the signature string
};

// Turns a payload into the label the scripts compare with: the method name, followed for publickey
// by "?" when it is a query and "!" when it is signed. User and service name are checked on the
// way.
SentRequest Decode(const std::string& payload) {
  ByteBuffer m;
  m.Append(payload);
  SentRequest r;
  uint8_t type = m.GetByte();
  // The answers stay undecoded here; the keyboard-interactive test reads them itself.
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
    bool withSignature = m.GetByte() != 0;
    r.keyType = Str(m);
    r.keyBlob = Str(m);
    r.label += withSignature ? "!" : "?";
    if (withSignature) {
      // Must be computed before the signature is taken out. At this point `m` holds just the
      // signature string with its length field, so a payload of 500 bytes with 275 left gives 225
      // signed bytes.
      r.signedLength = static_cast<uint32_t>(payload.size()) - m.Length();
      r.signature = Str(m);
    }
  } else if (method == "password" || method == "user@example.com") {
    EXPECT_EQ(m.GetByte(), 0);
    r.secret = Str(m);
  } else if (method == "keyboard-interactive") {
    EXPECT_EQ(Str(m), "");  // language tag
    EXPECT_EQ(Str(m), "");  // submethods
  }
  // Nothing may follow the fields of a method. A "none" request, for instance, ends right after
  // its name.
  EXPECT_EQ(m.Length(), 0u) << method;
  return r;
}

struct ServerScript {
  // The scripted server repeats this same list in each failure it sends, not just in the answer to
  // "none".
  std::string offered;         // the methods of the first failure
  // Compared with the labels Decode builds, so "publickey!" accepts the signed request while the
  // query before it still gets PK_OK. With a value that equals no label, no request succeeds.
  std::string accepts;         // the request label that succeeds
  bool pkOk = true;            // the query is answered with PK_OK
  bool pkOkOtherBlob = false;  // ... naming a key other than the one queried
};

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
  // Index 0 of host.sent is the service request, answered by the line above, so the first request
  // to decode is at index 1.
  size_t answered = 1;  // the service request
  // The loop ends when the client returns something other than kHandlerContinue or the server has
  // accepted; the limit of 20 steps stops a client that would go on retrying forever.
  for (int step = 0; step < 20 && run.result == kHandlerContinue && !run.success; ++step) {
    // The client asked to continue but sent nothing new. The run then ends without success, which
    // the callers see in the labels and in `success`.
    if (host.sent.size() <= answered) break;
    SentRequest request = Decode(host.sent[answered++]);
    run.labels.push_back(request.label);
    run.requests.push_back(request);
    std::string answer;
    const std::string& label = request.label;
    if (label == "publickey?" && script.pkOk) {
      ByteBuffer m;
      m.PutByte(kMessage60);
      m.PutString(request.keyType);
      m.PutString(script.pkOkOtherBlob
                      ? BlobOfPublicLine(test::SharedHostKey(PeerKeyType::Rsa).publicLine)
                      : request.keyBlob);
      answer = m.View();
    } else if (label == "keyboard-interactive") {
      // This branch comes before the one for `accepts`: a keyboard-interactive request gets a
      // prompt and no verdict, so a script that wants this method to succeed has to accept
      // "info-response".
      answer = InfoRequest({"Password: "});
    } else if (label == script.accepts) {
      answer = std::string(1, static_cast<char>(kSuccess));
    } else {
      answer = Failure(script.offered);
    }
    // `success` records the server's verdict. The message is dispatched all the same, so that
    // run.result shows how the client took it.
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
  // The PrivateKey bytes go to the component's own key reader.
  std::string keyBytes = c.usableKey ? test::SharedClientKey(PeerKeyType::Rsa).privatePem
                                     : "-----BEGIN NOTHING-----\n";
  UserAuth auth(host, {"tester", "secret", c.authentication, keyBytes});

  AuthRun run = Authenticate(auth, host, c.server);
  EXPECT_EQ(run.labels, c.expected);
  EXPECT_EQ(run.result, c.result);
  // Acceptance and kHandlerContinue must go together. A client that merely stopped sending also
  // ends with kHandlerContinue, but without success, and fails here.
  EXPECT_EQ(run.success, c.result == kHandlerContinue);
  for (const SentRequest& r : run.requests) {
    if (r.label == "password" || r.label == "user@example.com") {
      EXPECT_EQ(r.secret, "secret");
    }
  }
}

const char* kAllThree = "publickey,password,keyboard-interactive";

// The inner braces hold the offered list, the accepted label and, where given, the two PK_OK
// switches. The results separate the causes: 30015 when no method is left to try, 30042 when
// publickey is due but the key cannot be read. With the same unreadable key and a server that
// offers just "password", the login still succeeds.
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
        // A key that cannot be read ends the attempt with its own error instead of a password
        // attempt that would end in 30015 and hide the cause.
        SequenceCase{"UnreadableKeyEndsTheAttempt",
                     authPubkey,
                     false,
                     {"publickey,password", ""},
                     {"none"},
                     30042},
        SequenceCase{"UnreadableKeyEndsTheAttemptUnderBoth",
                     authBoth,
                     false,
                     {kAllThree, "password"},
                     {"none"},
                     30042},
        SequenceCase{"UnreadableKeyUnusedWhenPublicKeyNotOffered",
                     authBoth,
                     false,
                     {"password", "password"},
                     {"none", "password"},
                     kHandlerContinue},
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
  // The payload is exactly the number 5 followed by the service name; the length check catches
  // extra bytes.
  EXPECT_EQ(m.GetByte(), 5);
  EXPECT_EQ(Str(m), "ssh-userauth");
  EXPECT_EQ(m.Length(), 0u);
}

TEST(UserAuthTest, RequestDueWithNoMethodLeftGivesUp) {
  RecordingHost host;
  UserAuth auth(host, {"tester", "secret", authPassword, ""});
  std::string accept(1, static_cast<char>(kServiceAccept));
  EXPECT_EQ(Dispatch(auth, accept), kHandlerContinue);  // "none"
  // No failure has arrived yet, so the client has no list of methods, and the second accept finds
  // nothing to send. The code 30030 keeps this case apart from the 30015 of refused methods.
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
  // RequestService is not called in this test, so the single message is the "none" request, and
  // the banner has provoked no answer.
  EXPECT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(Dispatch(auth, Failure("password,keyboard-interactive")), kHandlerContinue);
  EXPECT_EQ(Decode(host.sent.back()).label, "password");
  ByteBuffer change;
  change.PutByte(kMessage60);
  change.PutString("Password expired");
  change.PutString("en");
  EXPECT_EQ(Dispatch(auth, std::string(change.View())), kHandlerContinue);
  EXPECT_EQ(Decode(host.sent.back()).label, "keyboard-interactive");
}

// The signature of the public-key request must verify, with the key the request carries, over
// the session identifier followed by the request up to the signature (RFC 4252 §7); the keys
// are made by ssh-keygen and given as PEM text.
struct SignatureCase {
  const char* name;
  PeerKeyType key;
  // In the cases below the value 1 drops the length prefix of the session identifier, and 2 makes
  // an ssh-dss signature bare while leaving RSA signatures unchanged. The value 7 shows both
  // effects at once.
  uint32_t compatFlags;
  // When false, the identifier enters the signed data as a string with its 4-byte length, 24 bytes
  // here; when true, as the bare 20 bytes.
  bool rawSessionId;
  bool bareDss;
  std::string serverSigAlgs{};  // the server's server-sig-algs
  std::string algorithm{};      // the algorithm the requests name; empty: the key type
};

class PublicKeySignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(PublicKeySignatureTest, VerifiesWithTheRequestsKey) {
  const SignatureCase& c = GetParam();
  const test::PeerKey& key = test::SharedClientKey(c.key);
  ASSERT_FALSE(key.privatePem.empty());
  RecordingHost host;
  host.compatFlags = c.compatFlags;
  host.serverSigAlgs = c.serverSigAlgs;
  UserAuth auth(host, {"tester", "secret", authPubkey, key.privatePem});
  AuthRun run = Authenticate(auth, host, {"publickey", "publickey!"});
  // An ASSERT, because the requests at index 1 and 2 are read next and exist only if the run had
  // this course.
  ASSERT_EQ(run.labels, (std::vector<std::string>{"none", "publickey?", "publickey!"}));
  const SentRequest& query = run.requests[1];
  const SentRequest& signedRequest = run.requests[2];
  std::string algorithm = c.algorithm.empty() ? test::KeyTypeName(c.key) : c.algorithm;
  EXPECT_EQ(query.keyType, algorithm);
  EXPECT_EQ(query.keyBlob, BlobOfPublicLine(key.publicLine));
  // The signed request has to name the algorithm and key of the query, since those are what the
  // server's PK_OK agreed to.
  EXPECT_EQ(signedRequest.keyType, query.keyType);
  EXPECT_EQ(signedRequest.keyBlob, query.keyBlob);

  // Rebuilds the signed bytes: the identifier in the chosen form, then the first signedLength
  // bytes of the last payload. That payload is the signed request, because its acceptance ended
  // the run.
  auto signedData = [&](bool raw) {
    ByteBuffer sessionPart;
    if (raw) {
      sessionPart.Append(kSessionId);
    } else {
      sessionPart.PutString(kSessionId);
    }
    return std::string(sessionPart.View()) + host.sent.back().substr(0, signedRequest.signedLength);
  };
  EXPECT_TRUE(VerifyWithBlob(signedRequest.keyBlob, signedData(c.rawSessionId),
                             signedRequest.signature, c.bareDss, algorithm));
  // The other session-identifier form must not verify: the check tells the two apart.
  EXPECT_FALSE(VerifyWithBlob(signedRequest.keyBlob, signedData(!c.rawSessionId),
                              signedRequest.signature, c.bareDss, algorithm));
}

// RsaSha2NotListed offers "rsa-sha2-5122", which begins with a supported name: a search for a
// substring would choose rsa-sha2-512, while a comparison of whole names falls back to ssh-rsa.
INSTANTIATE_TEST_SUITE_P(
    KeysAndFlags, PublicKeySignatureTest,
    ::testing::Values(SignatureCase{"Rsa", PeerKeyType::Rsa, 0, false, false},
                      SignatureCase{"RsaRawSessionId", PeerKeyType::Rsa, 1, true, false},
                      SignatureCase{"RsaAllLegacyFlags", PeerKeyType::Rsa, 7, true, false},
                      SignatureCase{"Dss", PeerKeyType::Dss, 0, false, false},
                      SignatureCase{"DssRawSessionId", PeerKeyType::Dss, 1, true, false},
                      SignatureCase{"DssBareSignature", PeerKeyType::Dss, 2, false, true},
                      SignatureCase{"DssAllLegacyFlags", PeerKeyType::Dss, 7, true, true},
                      SignatureCase{"DssFlagIgnoredForRsa", PeerKeyType::Rsa, 2, false, false},
                      // RFC 8332: SHA-2 when the server's server-sig-algs lists it, SHA-512
                      // first; ssh-rsa when it lists neither.
                      SignatureCase{"RsaSha512Listed", PeerKeyType::Rsa, 0, false, false,
                                    "ssh-ed25519,rsa-sha2-256,rsa-sha2-512", "rsa-sha2-512"},
                      SignatureCase{"RsaSha256Listed", PeerKeyType::Rsa, 0, false, false,
                                    "ssh-ed25519,rsa-sha2-256", "rsa-sha2-256"},
                      SignatureCase{"RsaSha2NotListed", PeerKeyType::Rsa, 0, false, false,
                                    "ssh-ed25519,ssh-rsa,rsa-sha2-5122", "ssh-rsa"},
                      SignatureCase{"DssUnchangedBySha2", PeerKeyType::Dss, 0, false, false,
                                    "rsa-sha2-512,ssh-dss", "ssh-dss"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserAuthTest, FailedSigningMovesToTheNextMethod) {
  RecordingHost host;
  UserAuth auth(host,
                {"tester", "secret", authBoth, test::SharedClientKey(PeerKeyType::Rsa).privatePem});
  // Set before the run, so that the query and the signing both use an UnsigningKey. The query gets
  // PK_OK, Sign returns false, no "publickey!" goes out, and the password request follows at once.
  auth.SetKeyLoader(LoadUnsigningKey);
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
  // Keyed by the prompt text. With "Token: " mapped to "424242" the handler is still offered
  // "second", but "424242" is sent.
  std::map<std::string, std::string> hostReplies;
  std::vector<std::string> defaults;  // what the handler is offered
  std::vector<std::string> answers;   // what goes on the wire
};

class KeyboardInteractiveTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(KeyboardInteractiveTest, AnswersPrompts) {
  const PromptCase& c = GetParam();
  RecordingHost host;
  host.replies = c.hostReplies;
  UserAuth auth(host, {"tester", c.password, authKeyboardInteractive, ""});
  // The exchange is driven by hand because Authenticate asks one fixed prompt, while these cases
  // choose their own.
  Dispatch(auth, std::string(1, static_cast<char>(kServiceAccept)));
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
  m.Append(host.sent.back());
  EXPECT_EQ(m.GetByte(), kInfoResponse);
  // An ASSERT, because the loop below reads as many strings as there are prompts.
  ASSERT_EQ(m.GetUint32(), c.prompts.size());
  std::vector<std::string> answers;
  for (size_t i = 0; i < c.prompts.size(); ++i) answers.push_back(Str(m));
  EXPECT_EQ(m.Length(), 0u);
  EXPECT_EQ(answers, c.answers);
}

// Password lines are used up in order: "first\nsecond" answers the prompts A, B, C with first,
// second, second. NoPrompts shows that a request without prompts still gets a response, with a
// count of 0 and without a challenge to the host.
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
  // Taken after the keyboard-interactive request went out, so an equal count at the end means that
  // no info-response was sent.
  size_t before = host.sent.size();
  EXPECT_EQ(Dispatch(auth, InfoRequest({"A", "B"})), kHandlerStop);
  // The first challenge already returned false, so prompt "B" must not be raised any more, and the
  // answer to "A" is dropped with the rest.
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
  // Claims 4294967295 prompts where a single one follows, so a client that trusted the count would
  // read past the end of the message.
  m.PutUint32(0xFFFFFFFF);
  m.PutString("one prompt only");
  m.PutByte(0);
  size_t before = host.sent.size();
  EXPECT_EQ(Dispatch(auth, std::string(m.View())), 30011);
  // The one prompt present is intact, yet the host must not be asked: the message has to be found
  // consistent before the first LoginChallenge, so that a refused request leaves no trace there.
  EXPECT_TRUE(host.challenges.empty());
  EXPECT_EQ(host.sent.size(), before);
}

}  // namespace
}  // namespace bvk
