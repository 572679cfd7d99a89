// UserAuth: the client side of SSH user authentication (RFC 4252) with keyboard-interactive
// (RFC 4256). It asks for the "ssh-userauth" service, sends a first "none" request to learn
// the server's methods, then tries public key, SecurID, password and keyboard-interactive, each
// at most once and in that order, as far as the server offers them and the Authentication
// setting permits. A list of methods (AuthMethods) replaces that order with its own: each
// method as often as the server lets it, the password asked of the host each time.
//
// Public key covers every identity in turn: the agent's keys in the agent's order, then the
// PrivateKey, then the keys added beside it; each offered as a query first and signed only
// once the server accepts it, a certificate before its plain key.
//
// The object does no I/O. The session hands it the payload of each authentication message with
// the read offset just past the message number, and it answers through its Host: payloads to
// send (message number first), the session identifier and compatibility flags of the
// transport, and the LoginChallenge event. Each handler returns a HandlerResult telling the
// dispatcher whether to go on, to end the attempt with an error code, or to stop at once
// because the component went away during an event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "bvkSFTP.h"
#include "ssh/agent_client.h"
#include "ssh/handler_result.h"
#include "ssh/host_key.h"
#include "ssh/ssh_messages.h"
#include "ssh/user_key.h"

namespace bvk {

// Reads the bytes of the PrivateKey property, with the pass phrase of an encrypted key, into a
// key with its private half; null when they cannot be read. The default is LoadUserKey.
using UserKeyLoader = std::function<std::unique_ptr<HostKey>(std::string_view privateKey,
                                                             std::string_view passphrase)>;

// What the component hands to authentication at Connect; texts are already in the ANSI form
// that goes on the wire.
struct AuthSettings {
  std::string login;
  std::string password;
  AuthenticationsEnum authentication = authPassword;
  std::string privateKey;    // the stored bytes of PrivateKey, empty when none
  std::string passphrase{};  // KeyPassphrase, for an encrypted private key
  // Keys tried after privateKey, each with its own pass phrase.
  struct ExtraKey {
    std::string bytes;
    std::string passphrase;
  };
  std::vector<ExtraKey> extraKeys{};
  std::vector<std::string> certificates{};  // certificate blobs, each for the key it certifies
  std::string agentSocket{};                // empty: no agent
  int agentTimeoutSeconds = 30;
  // Comma-separated methods in the order to try them; empty: the Authentication table.
  std::string methods{};
  int passwordPrompts = 3;  // password (and keyboard-interactive) tries under `methods`
};

// What the host learns with a LoginChallenge beyond the prompt: which method asks, the
// keyboard-interactive round's name and instruction, and whether the answer may be shown.
struct ChallengeContext {
  std::string_view method;
  std::string_view instruction;
  bool echo = false;
};

class UserAuth {
 public:
  // Compatibility flags of the server's software that change what is signed: the session
  // identifier without its length, and (passed on to the key) a bare ssh-dss signature.
  static constexpr uint32_t kCompatRawSessionId = 1;
  static constexpr uint32_t kSignatureFlagMask = 3;

  class Host {
   public:
    virtual ~Host() = default;
    // Sends one message; `payload` starts with the message number.
    virtual void SendPayload(const ByteBuffer& payload) = 0;
    // The session identifier (H of the first key exchange, 20 bytes).
    virtual std::string_view SessionIdentifier() const = 0;
    // The compatibility flags derived from the server's version.
    virtual uint32_t CompatibilityFlags() const = 0;
    // Fires LoginChallenge with `prompt` and the default answer in `response`, which the host
    // may replace. False when the component or the session no longer exists afterwards.
    virtual bool LoginChallenge(std::string_view prompt, std::string& response) = 0;
    // Called right before each LoginChallenge.
    virtual void LoginChallengeContext(const ChallengeContext& /*context*/) {}
    // The server's server-sig-algs (RFC 8308), a comma-separated name-list; empty when the
    // server sent none.
    virtual const std::string& ServerSignatureAlgorithms() const {
      static const std::string kNone;
      return kNone;
    }
  };

  UserAuth(Host& host, AuthSettings settings);
  ~UserAuth();
  UserAuth(const UserAuth&) = delete;
  UserAuth& operator=(const UserAuth&) = delete;

  // Replaces the reader of the PrivateKey bytes.
  void SetKeyLoader(UserKeyLoader loader) { keyLoader_ = std::move(loader); }
  // Replaces the agent behind the agent socket.
  void SetAgent(std::unique_ptr<Agent> agent) { agent_ = std::move(agent); }

  // After the first NEWKEYS: forget the server's method list and ask for "ssh-userauth".
  void RequestService();

  // Message handlers; `message` is read from just past the message number.
  HandlerResult OnServiceAccept(ByteBuffer& message);
  HandlerResult OnUserAuthFailure(ByteBuffer& message);
  HandlerResult OnUserAuthSuccess(ByteBuffer& message);
  HandlerResult OnUserAuthBanner(ByteBuffer& message);
  // PK_OK while a public-key query is the method in use, else INFO_REQUEST: both are 60.
  HandlerResult OnPkOkOrInfoRequest(ByteBuffer& message);

  // The steps behind the handlers, named as the session's other layers call them.
  HandlerResult SendNextAuthRequest();
  HandlerResult HandlePkOk(ByteBuffer& message);
  HandlerResult HandleInfoRequest(ByteBuffer& message);

  bool PublicKeyMode() const { return publicKeyMode_; }
  bool Authenticated() const { return authenticated_; }
  // What went wrong on the way that the final error alone does not say (an agent that did not
  // answer, a key that could not be read), as "; "-separated phrases; empty when nothing did.
  const std::string& Notes() const { return notes_; }

  // The method names of AuthMethods this system knows.
  static bool MethodListKnown(std::string_view methods);

 private:
  enum class Method { kPublicKey, kSecurId, kPassword, kKeyboardInteractive };
  struct MethodTurn {
    Method method;
    int triesLeft;
    bool offered = false;  // by the server's latest list (the first one only, by the table)
  };
  struct Identity {
    std::string source;       // how notes name it: "agent key 'comment'", "PrivateKey" ...
    std::string publicBlob;   // the plain key
    std::string offeredBlob;  // what the server sees: a certificate, or the plain key
    std::string algorithm;    // what the query names
    uint32_t agentFlags = 0;  // the agent's rsa-sha2 flags
    bool viaAgent = false;
    std::shared_ptr<HostKey> key;  // the private key, for identities not in the agent
  };

  void AddNote(std::string note);
  HandlerResult PrepareIdentities();
  void AddAgentIdentities();
  void AddLocalIdentity(std::unique_ptr<HostKey> key, std::string source);
  void AddIdentity(Identity identity, std::string_view keyType);
  HandlerResult NextPublicKeyQuery(ByteBuffer& request, bool* sent);
  bool SignWith(const Identity& identity, std::string_view data, std::string& signature);
  MethodTurn* NextTurn();
  bool AnswerPassword(ByteBuffer& request);
  void ReadMethodList(ByteBuffer& message);
  HandlerResult ContinueAfterRefusal();
  void AppendPasswordMethod(ByteBuffer& request, std::string_view method);
  void AppendPasswordMethod(ByteBuffer& request, std::string_view method,
                            std::string_view password);
  void AppendKeyboardInteractive(ByteBuffer& request);
  void BeginRequest(ByteBuffer& request) const;
  std::string NextDefaultAnswer();
  void ForgetSecrets();

  Host& host_;
  AuthSettings settings_;
  UserKeyLoader keyLoader_;
  std::unique_ptr<Agent> agent_;
  std::vector<MethodTurn> turns_;  // in the order they are tried
  bool listed_ = false;            // AuthMethods gives the order; the server's lists all count
  std::vector<Identity> identities_;
  bool identitiesPrepared_ = false;
  size_t nextIdentity_ = 0;
  const Identity* queried_ = nullptr;  // the identity of the query in flight
  int passwordsSent_ = 0;
  bool hostAlive_ = true;
  int interactiveRounds_ = 0;
  std::string notes_;

  bool noneAllowed_ = true;
  bool methodsKnown_ = false;
  bool publicKeyMode_ = true;
  bool authenticated_ = false;
  // Password followed by a zero byte: the lines that answer keyboard-interactive prompts.
  ByteBuffer answers_;
};

}  // namespace bvk
