#include "ssh/user_auth.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/secret_wipe.h"
#include "base/wire_reader.h"
#include "ssh/certificate.h"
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

// What the password method asks the host under AuthMethods.
constexpr std::string_view kPasswordPrompt = "Password: ";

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
// lists them, and with SHA-1 (ssh-rsa) otherwise; every other key with its own type. The agent
// is told the same choice by its flags.
std::string RsaSignatureAlgorithm(std::string_view serverAlgorithms, uint32_t* agentFlags) {
  if (NameListContains(serverAlgorithms, kRsaSha512)) {
    *agentFlags = SSH_AGENT_RSA_SHA2_512;
    return std::string(kRsaSha512);
  }
  if (NameListContains(serverAlgorithms, kRsaSha256)) {
    *agentFlags = SSH_AGENT_RSA_SHA2_256;
    return std::string(kRsaSha256);
  }
  *agentFlags = 0;
  return std::string(kRsaSha1);
}

}  // namespace

UserAuth::UserAuth(Host& host, AuthSettings settings)
    : host_(host), settings_(std::move(settings)), keyLoader_(LoadUserKey) {
  answers_.PutByte(0);
  if (!settings_.agentSocket.empty()) {
    agent_ = MakeSocketAgent(settings_.agentSocket, settings_.agentTimeoutSeconds);
  }
  listed_ = !settings_.methods.empty();
  if (!listed_) {
    // The table's order, each method once, as far as the Authentication value permits.
    PermittedMethods permitted = MethodsFor(settings_.authentication);
    if (permitted.publicKey) turns_.push_back({Method::kPublicKey, 1});
    if (permitted.securId) turns_.push_back({Method::kSecurId, 1});
    if (permitted.password) turns_.push_back({Method::kPassword, 1});
    if (permitted.keyboardInteractive) turns_.push_back({Method::kKeyboardInteractive, 1});
    return;
  }
  const int tries = std::max(settings_.passwordPrompts, 1);
  std::string_view list = settings_.methods;
  while (!list.empty()) {
    size_t comma = std::min(list.find(','), list.size());
    std::string_view name = list.substr(0, comma);
    list.remove_prefix(std::min(comma + 1, list.size()));
    if (name == kMethodPublicKey) turns_.push_back({Method::kPublicKey, 1});
    if (name == kMethodSecurId) turns_.push_back({Method::kSecurId, 1});
    if (name == kMethodPassword) turns_.push_back({Method::kPassword, tries});
    if (name == kMethodKeyboardInteractive) {
      turns_.push_back({Method::kKeyboardInteractive, tries});
    }
  }
}

UserAuth::~UserAuth() { ForgetSecrets(); }

bool UserAuth::MethodListKnown(std::string_view methods) {
  if (methods.empty()) return true;
  for (;;) {
    size_t comma = std::min(methods.find(','), methods.size());
    std::string_view name = methods.substr(0, comma);
    if (name != kMethodPublicKey && name != kMethodSecurId && name != kMethodPassword &&
        name != kMethodKeyboardInteractive) {
      return false;
    }
    if (comma == methods.size()) return true;
    methods.remove_prefix(comma + 1);
  }
}

void UserAuth::ForgetSecrets() {
  WipeSecret(settings_.password);
  WipeSecret(settings_.privateKey);
  WipeSecret(settings_.passphrase);
  for (AuthSettings::ExtraKey& key : settings_.extraKeys) {
    WipeSecret(key.bytes);
    WipeSecret(key.passphrase);
  }
  answers_.Wipe();
  answers_.PutByte(0);
  queried_ = nullptr;
  identities_.clear();
  agent_.reset();
}

void UserAuth::AddNote(std::string note) {
  if (!notes_.empty()) notes_ += "; ";
  notes_ += note;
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
  // Under the table the first failure (the answer to "none") lists what the server accepts,
  // and later lists change nothing: each permitted method is tried once. A list of methods
  // follows the server's latest word, as a server may ask for a second method after a first
  // one succeeded partially.
  if (!methodsKnown_ || listed_) {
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
  for (MethodTurn& turn : turns_) {
    std::string_view name = turn.method == Method::kPublicKey  ? kMethodPublicKey
                            : turn.method == Method::kSecurId  ? kMethodSecurId
                            : turn.method == Method::kPassword ? kMethodPassword
                                                               : kMethodKeyboardInteractive;
    turn.offered = NameListContains(list, name);
  }
}

UserAuth::MethodTurn* UserAuth::NextTurn() {
  for (MethodTurn& turn : turns_) {
    if (!turn.offered || turn.triesLeft <= 0) continue;
    if (turn.method == Method::kPublicKey && identitiesPrepared_ &&
        nextIdentity_ >= identities_.size()) {
      continue;
    }
    return &turn;
  }
  return nullptr;
}

HandlerResult UserAuth::ContinueAfterRefusal() {
  queried_ = nullptr;
  if (NextTurn() != nullptr) return SendNextAuthRequest();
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
  while (MethodTurn* turn = NextTurn()) {
    switch (turn->method) {
      case Method::kPublicKey: {
        bool sent = false;
        HandlerResult result = NextPublicKeyQuery(request, &sent);
        if (result != kHandlerContinue || sent) return result;
        turn->triesLeft = 0;  // no identity left
        continue;
      }
      case Method::kSecurId:
        --turn->triesLeft;
        AppendPasswordMethod(request, kMethodSecurId);
        break;
      case Method::kPassword:
        --turn->triesLeft;
        if (!listed_) {
          AppendPasswordMethod(request, kMethodPassword);
          break;
        }
        if (!AnswerPassword(request)) {
          if (!hostAlive_) return kHandlerStop;
          turn->triesLeft = 0;  // the host gave no password: no more tries
          continue;
        }
        break;
      case Method::kKeyboardInteractive:
        --turn->triesLeft;
        AppendKeyboardInteractive(request);
        break;
    }
    host_.SendPayload(request);
    return kHandlerContinue;
  }
  if (!noneAllowed_) return kErrorNoMethodLeft;
  noneAllowed_ = false;
  request.PutString(kMethodNone);
  host_.SendPayload(request);
  return kHandlerContinue;
}

bool UserAuth::AnswerPassword(ByteBuffer& request) {
  // The Password property answers the first time; after a refusal the host is asked anew. An
  // empty answer ends the tries: no password goes out that nobody gave.
  std::string answer = passwordsSent_ == 0 ? settings_.password : std::string();
  host_.LoginChallengeContext({kMethodPassword, "", false});
  hostAlive_ = host_.LoginChallenge(kPasswordPrompt, answer);
  if (!hostAlive_ || answer.empty()) {
    WipeSecret(answer);
    return false;
  }
  ++passwordsSent_;
  AppendPasswordMethod(request, kMethodPassword, answer);
  WipeSecret(answer);
  return true;
}

HandlerResult UserAuth::PrepareIdentities() {
  identitiesPrepared_ = true;
  AddAgentIdentities();
  if (!settings_.privateKey.empty()) {
    std::unique_ptr<HostKey> key =
        keyLoader_ ? keyLoader_(settings_.privateKey, settings_.passphrase) : nullptr;
    // The key bytes and the pass phrase are not needed again once read.
    WipeSecret(settings_.privateKey);
    WipeSecret(settings_.passphrase);
    // A key that cannot be read ends the attempt: going on with a password would hide why the
    // key was not used behind a refused login.
    if (key == nullptr) return kErrorKeyImport;
    AddLocalIdentity(std::move(key), "PrivateKey");
  }
  int number = 0;
  for (AuthSettings::ExtraKey& extra : settings_.extraKeys) {
    ++number;
    std::unique_ptr<HostKey> key = keyLoader_ ? keyLoader_(extra.bytes, extra.passphrase) : nullptr;
    WipeSecret(extra.bytes);
    WipeSecret(extra.passphrase);
    if (key == nullptr) {
      AddNote("added key " + std::to_string(number) + " could not be read");
      continue;
    }
    AddLocalIdentity(std::move(key), "added key " + std::to_string(number));
  }
  settings_.extraKeys.clear();
  return kHandlerContinue;
}

void UserAuth::AddAgentIdentities() {
  if (agent_ == nullptr) return;
  std::vector<AgentIdentity> listed;
  std::string why;
  if (!agent_->Identities(&listed, &why)) {
    AddNote("agent " + settings_.agentSocket + ": " + why);
    agent_.reset();  // one failure is enough to pass over the agent for this connection
    return;
  }
  for (AgentIdentity& listedKey : listed) {
    Identity identity;
    identity.source = "agent key '" + listedKey.comment + "'";
    identity.viaAgent = true;
    identity.publicBlob = listedKey.blob;
    AddIdentity(std::move(identity), listedKey.keyType);
  }
}

void UserAuth::AddLocalIdentity(std::unique_ptr<HostKey> key, std::string source) {
  Identity identity;
  identity.publicBlob = key->PublicBlob();
  // A key the agent holds too is used through the agent, once.
  for (const Identity& known : identities_) {
    if (known.publicBlob == identity.publicBlob) return;
  }
  std::string keyType = key->Name();
  if (auto* rsa = dynamic_cast<RsaHostKey*>(key.get()); rsa != nullptr) {
    uint32_t unused = 0;
    rsa->SetSignatureAlgorithm(RsaSignatureAlgorithm(host_.ServerSignatureAlgorithms(), &unused));
  }
  identity.source = std::move(source);
  identity.key = std::move(key);
  AddIdentity(std::move(identity), keyType);
}

void UserAuth::AddIdentity(Identity identity, std::string_view keyType) {
  const bool certified = IsCertificateType(keyType);
  const std::string plainType = certified ? CertificateKeyType(keyType) : std::string(keyType);
  std::string signatureAlgorithm = plainType;
  if (plainType == kRsaSha1) {
    signatureAlgorithm =
        RsaSignatureAlgorithm(host_.ServerSignatureAlgorithms(), &identity.agentFlags);
  }
  if (certified) {
    // A certificate the agent holds: offered as it is, the agent signing with its key.
    identity.offeredBlob = identity.publicBlob;
    identity.algorithm = CertificateAlgorithmFor(signatureAlgorithm);
    identities_.push_back(std::move(identity));
    return;
  }
  // PROTOCOL.certkeys: a certificate of this key is offered before the key itself.
  for (const std::string& blob : settings_.certificates) {
    Certificate certificate;
    if (!ParseCertificate(blob, &certificate) || certificate.publicBlob != identity.publicBlob) {
      continue;
    }
    Identity withCertificate = identity;
    withCertificate.source += " with its certificate";
    withCertificate.offeredBlob = blob;
    withCertificate.algorithm = CertificateAlgorithmFor(signatureAlgorithm);
    identities_.push_back(std::move(withCertificate));
  }
  identity.offeredBlob = identity.publicBlob;
  identity.algorithm = signatureAlgorithm;
  identities_.push_back(std::move(identity));
}

HandlerResult UserAuth::NextPublicKeyQuery(ByteBuffer& request, bool* sent) {
  if (!identitiesPrepared_) {
    HandlerResult result = PrepareIdentities();
    if (result != kHandlerContinue) return result;
  }
  while (nextIdentity_ < identities_.size()) {
    const Identity& identity = identities_[nextIdentity_++];
    if (identity.viaAgent && agent_ == nullptr) continue;  // the agent failed meanwhile
    if (identity.algorithm.empty()) continue;
    // RFC 4252 §7: without a signature the server only says whether it would accept the key.
    publicKeyMode_ = true;
    queried_ = &identity;
    request.PutString(kMethodPublicKey);
    request.PutByte(kFalse);
    request.PutString(identity.algorithm);
    request.PutString(identity.offeredBlob);
    host_.SendPayload(request);
    *sent = true;
    return kHandlerContinue;
  }
  return kHandlerContinue;
}

void UserAuth::AppendPasswordMethod(ByteBuffer& request, std::string_view method) {
  AppendPasswordMethod(request, method, settings_.password);
}

void UserAuth::AppendPasswordMethod(ByteBuffer& request, std::string_view method,
                                    std::string_view password) {
  request.PutString(method);
  request.PutByte(kFalse);
  request.PutString(password);
}

void UserAuth::AppendKeyboardInteractive(ByteBuffer& request) {
  publicKeyMode_ = false;
  answers_.Wipe();
  // Later tries under a list of methods start without default answers: the host answers.
  if (interactiveRounds_++ == 0) answers_.Append(settings_.password);
  answers_.PutByte(0);
  // RFC 4256 §3.1: empty language tag and no submethods.
  request.PutString(kMethodKeyboardInteractive);
  request.PutString("");
  request.PutString("");
}

bool UserAuth::SignWith(const Identity& identity, std::string_view data, std::string& signature) {
  if (!identity.viaAgent) {
    uint32_t flags = host_.CompatibilityFlags();
    return identity.key->Sign(data, flags & kSignatureFlagMask, signature) && !signature.empty();
  }
  std::string why;
  if (agent_ != nullptr &&
      agent_->Sign(identity.offeredBlob, data, identity.agentFlags, &signature, &why)) {
    return true;
  }
  AddNote("agent " + settings_.agentSocket + " did not sign with " + identity.source + ": " +
          (agent_ == nullptr ? std::string("the agent failed before") : why));
  return false;
}

HandlerResult UserAuth::HandlePkOk(ByteBuffer& message) {
  WireReader reader(message);
  std::string name = reader.String();
  std::string blob = reader.String();
  const Identity* identity = queried_;
  // The server must name the key and algorithm that were offered, or the signature would
  // prove nothing to it.
  if (!reader.Whole() || identity == nullptr || name != identity->algorithm ||
      blob != identity->offeredBlob) {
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
  signedData.PutString(identity->algorithm);
  signedData.PutString(identity->offeredBlob);

  std::string signature;
  if (!SignWith(*identity, signedData.View(), signature)) return ContinueAfterRefusal();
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
  std::string name = reader.String();
  std::string instruction = reader.String();
  reader.SkipString();  // language tag
  uint32_t count = reader.Uint32();
  if (!reader.Whole()) return kErrorInvalidData;
  struct Prompt {
    std::string text;
    bool echo;
  };
  std::vector<Prompt> prompts;
  for (uint32_t i = 0; i < count; ++i) {
    std::string prompt = reader.String();
    bool echo = reader.Byte() != 0;
    if (!reader.Whole()) return kErrorInvalidData;
    prompts.push_back({std::move(prompt), echo});
  }
  std::string heading = name;
  if (!heading.empty() && !instruction.empty()) heading += "\n";
  heading += instruction;

  ByteBuffer response;
  response.PutByte(SSH_MSG_USERAUTH_INFO_RESPONSE);
  response.PutUint32(count);
  for (const Prompt& prompt : prompts) {
    std::string answer = NextDefaultAnswer();
    host_.LoginChallengeContext({kMethodKeyboardInteractive, heading, prompt.echo});
    if (!host_.LoginChallenge(prompt.text, answer)) {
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
