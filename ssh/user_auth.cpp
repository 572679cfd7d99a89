#include "ssh/user_auth.h"

#include <cstring>
#include <utility>
#include <vector>

#include "base/secret_wipe.h"
#include "base/wire_reader.h"
#include "ssh/negotiation.h"
#include "ssh/user_key.h"

namespace bvk {

namespace {

constexpr std::string_view kServiceUserAuth = "ssh-userauth";
constexpr std::string_view kServiceConnection = "ssh-connection";

constexpr std::string_view kMethodNone = "none";
constexpr std::string_view kMethodPublicKey = "publickey";
constexpr std::string_view kMethodSecurId = "user@example.com";
constexpr std::string_view kMethodPassword = "password";
constexpr std::string_view kMethodKeyboardInteractive = "keyboard-interactive";

constexpr std::string_view kRsaSha512 = "rsa-sha2-512";
constexpr std::string_view kRsaSha256 = "rsa-sha2-256";
constexpr std::string_view kRsaSha1 = "ssh-rsa";

constexpr uint8_t kFalse = 0;
constexpr uint8_t kTrue = 1;

// The server-offered methods that one Authentication value lets the client try.
struct PermittedMethods {
  bool publicKey = false;
  bool securId = false;
  bool password = false;
  bool keyboardInteractive = false;
};

PermittedMethods MethodsFor(AuthenticationsEnum authentication) {
  switch (authentication) {
    case authBoth:
      return {.publicKey = true, .password = true, .keyboardInteractive = true};
    case authPassword:
      return {.password = true, .keyboardInteractive = true};
    case authPubkey:
      return {.publicKey = true};
    case authSecurID:
      return {.securId = true};
    case authKeyboardInteractive:
      return {.keyboardInteractive = true};
  }
  return {};  // a value outside the enumeration permits nothing beyond "none"
}

// RFC 8332 §3.3: an RSA key signs with SHA-512 or SHA-256 when the server's server-sig-algs
// lists them, and with SHA-1 (ssh-rsa) otherwise; every other key with its own type.
std::string SignatureAlgorithmFor(HostKey& key, std::string_view serverAlgorithms) {
  auto* rsa = dynamic_cast<RsaHostKey*>(&key);
  if (rsa == nullptr) return key.Name();
  for (std::string_view algorithm : {kRsaSha512, kRsaSha256}) {
    if (NameListContains(serverAlgorithms, algorithm) && rsa->SetSignatureAlgorithm(algorithm)) {
      return std::string(algorithm);
    }
  }
  rsa->SetSignatureAlgorithm(kRsaSha1);
  return rsa->SignatureAlgorithm();
}

}  // namespace

UserAuth::UserAuth(Host& host, AuthSettings settings)
    : host_(host), settings_(std::move(settings)), keyLoader_(LoadUserKey) {
  answers_.PutByte(0);
}

UserAuth::~UserAuth() { ForgetSecrets(); }

void UserAuth::ForgetSecrets() {
  WipeSecret(settings_.password);
  WipeSecret(settings_.privateKey);
  WipeSecret(settings_.passphrase);
  answers_.Wipe();
  answers_.PutByte(0);
  userKey_.reset();
}

void UserAuth::RequestService() {
  methodsKnown_ = false;
  ByteBuffer request;
  request.PutByte(SSH_MSG_SERVICE_REQUEST);
  request.PutString(kServiceUserAuth);
  host_.SendPayload(request);
}

HandlerResult UserAuth::OnServiceAccept(ByteBuffer&) { return SendNextAuthRequest(); }

HandlerResult UserAuth::OnUserAuthFailure(ByteBuffer& message) {
  // The first failure (the answer to "none") lists what the server accepts. Later lists, and
  // the partial-success flag, change nothing: each permitted method is tried once.
  if (!methodsKnown_) {
    ReadMethodList(message);
    methodsKnown_ = true;
  }
  return ContinueAfterRefusal();
}

HandlerResult UserAuth::OnUserAuthSuccess(ByteBuffer&) {
  authenticated_ = true;
  ForgetSecrets();
  return kHandlerContinue;
}

HandlerResult UserAuth::OnUserAuthBanner(ByteBuffer& message) {
  // RFC 4252 §5.4: the banner is read and not shown; this component has no place to show it.
  WireReader reader(message);
  reader.SkipString();  // text
  reader.SkipString();  // language tag
  return kHandlerContinue;
}

HandlerResult UserAuth::OnPkOkOrInfoRequest(ByteBuffer& message) {
  return publicKeyMode_ ? HandlePkOk(message) : HandleInfoRequest(message);
}

void UserAuth::ReadMethodList(ByteBuffer& message) {
  // RFC 4251 §5: a name-list is comma-separated; only whole names match.
  WireReader reader(message);
  std::string_view list = reader.StringView();
  if (!reader.Whole()) return;
  PermittedMethods permitted = MethodsFor(settings_.authentication);
  securIdAllowed_ = permitted.securId && NameListContains(list, kMethodSecurId);
  passwordAllowed_ = permitted.password && NameListContains(list, kMethodPassword);
  keyboardInteractiveAllowed_ =
      permitted.keyboardInteractive && NameListContains(list, kMethodKeyboardInteractive);
  publicKeyAllowed_ = permitted.publicKey && NameListContains(list, kMethodPublicKey);
}

HandlerResult UserAuth::ContinueAfterRefusal() {
  if (publicKeyAllowed_ || securIdAllowed_ || passwordAllowed_ || keyboardInteractiveAllowed_) {
    return SendNextAuthRequest();
  }
  return kErrorLoginRefused;
}

void UserAuth::BeginRequest(ByteBuffer& request) const {
  request.PutByte(SSH_MSG_USERAUTH_REQUEST);
  request.PutString(settings_.login);
  request.PutString(kServiceConnection);
}

HandlerResult UserAuth::SendNextAuthRequest() {
  ByteBuffer request;
  BeginRequest(request);
  if (publicKeyAllowed_) {
    publicKeyAllowed_ = false;
    publicKeyMode_ = true;
    userKey_ = keyLoader_ ? keyLoader_(settings_.privateKey, settings_.passphrase) : nullptr;
    // The key bytes and the pass phrase are not needed again once read.
    WipeSecret(settings_.privateKey);
    WipeSecret(settings_.passphrase);
    // A key that cannot be read ends the attempt: going on with a password would hide why the
    // key was not used behind a refused login.
    if (userKey_ == nullptr) return kErrorKeyImport;
    AppendPublicKeyQuery(request);
  } else if (securIdAllowed_) {
    securIdAllowed_ = false;
    AppendPasswordMethod(request, kMethodSecurId);
  } else if (passwordAllowed_) {
    passwordAllowed_ = false;
    AppendPasswordMethod(request, kMethodPassword);
  } else if (keyboardInteractiveAllowed_) {
    keyboardInteractiveAllowed_ = false;
    AppendKeyboardInteractive(request);
  } else if (noneAllowed_) {
    noneAllowed_ = false;
    request.PutString(kMethodNone);
  } else {
    return kErrorNoMethodLeft;
  }
  host_.SendPayload(request);
  return kHandlerContinue;
}

void UserAuth::AppendPublicKeyQuery(ByteBuffer& request) {
  // RFC 4252 §7: without a signature the server only says whether it would accept the key.
  signatureAlgorithm_ = SignatureAlgorithmFor(*userKey_, host_.ServerSignatureAlgorithms());
  request.PutString(kMethodPublicKey);
  request.PutByte(kFalse);
  request.PutString(signatureAlgorithm_);
  request.PutString(userKey_->PublicBlob());
}

void UserAuth::AppendPasswordMethod(ByteBuffer& request, std::string_view method) {
  request.PutString(method);
  request.PutByte(kFalse);
  request.PutString(settings_.password);
}

void UserAuth::AppendKeyboardInteractive(ByteBuffer& request) {
  publicKeyMode_ = false;
  answers_.Wipe();
  answers_.Append(settings_.password);
  answers_.PutByte(0);
  // RFC 4256 §3.1: empty language tag and no submethods.
  request.PutString(kMethodKeyboardInteractive);
  request.PutString("");
  request.PutString("");
}

HandlerResult UserAuth::HandlePkOk(ByteBuffer& message) {
  WireReader reader(message);
  std::string name = reader.String();
  std::string blob = reader.String();
  if (!reader.Whole() || userKey_ == nullptr) {
    return ContinueAfterRefusal();
  }
  // The server must name the key and algorithm that were offered, or the signature would
  // prove nothing to it.
  std::unique_ptr<HostKey> offered = CreateHostKey(name);
  if (name != signatureAlgorithm_ || offered == nullptr || !offered->ReadPublic(blob) ||
      !offered->Equals(*userKey_)) {
    return ContinueAfterRefusal();
  }
  // RFC 4252 §7: the signature covers the session identifier and the request that carries it.
  ByteBuffer signedData;
  std::string_view sessionId = host_.SessionIdentifier();
  uint32_t flags = host_.CompatibilityFlags();
  if ((flags & kCompatRawSessionId) != 0) {
    signedData.Append(sessionId);
  } else {
    signedData.PutString(sessionId);
  }
  uint32_t requestStart = signedData.Length();
  BeginRequest(signedData);
  signedData.PutString(kMethodPublicKey);
  signedData.PutByte(kTrue);
  signedData.PutString(signatureAlgorithm_);
  signedData.PutString(userKey_->PublicBlob());

  std::string signature;
  if (!userKey_->Sign(signedData.View(), flags & kSignatureFlagMask, signature) ||
      signature.empty()) {
    return ContinueAfterRefusal();
  }
  ByteBuffer request;
  request.Append(signedData.Data() + requestStart, signedData.Length() - requestStart);
  request.PutString(signature);
  host_.SendPayload(request);
  return kHandlerContinue;
}

std::string UserAuth::NextDefaultAnswer() {
  if (const char* line = answers_.GetLine()) return line;
  // No line feed left: the rest up to the closing zero answers this and every later prompt.
  const char* rest = reinterpret_cast<const char*>(answers_.Data());
  return std::string(rest, strnlen(rest, answers_.Length()));
}

HandlerResult UserAuth::HandleInfoRequest(ByteBuffer& message) {
  // RFC 4256 §3.2. The whole request is read before any prompt reaches the host, so a count
  // that the message cannot hold ends the attempt instead of raising events for prompts that
  // are not there.
  WireReader reader(message);
  reader.SkipString();  // name
  reader.SkipString();  // instruction
  reader.SkipString();  // language tag
  uint32_t count = reader.Uint32();
  if (!reader.Whole()) return kErrorInvalidData;
  std::vector<std::string> prompts;
  for (uint32_t i = 0; i < count; ++i) {
    std::string prompt = reader.String();
    reader.Byte();  // echo flag: the host decides how to show the prompt
    if (!reader.Whole()) return kErrorInvalidData;
    prompts.push_back(std::move(prompt));
  }

  ByteBuffer response;
  response.PutByte(SSH_MSG_USERAUTH_INFO_RESPONSE);
  response.PutUint32(count);
  for (const std::string& prompt : prompts) {
    std::string answer = NextDefaultAnswer();
    if (!host_.LoginChallenge(prompt, answer)) {
      WipeSecret(answer);
      return kHandlerStop;
    }
    response.PutString(answer);
    WipeSecret(answer);
  }
  host_.SendPayload(response);
  return kHandlerContinue;
}

}  // namespace bvk
