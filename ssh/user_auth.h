// UserAuth: the client side of SSH user authentication (RFC 4252) with keyboard-interactive
// (RFC 4256). It asks for the "ssh-userauth" service, sends a first "none" request to learn
// the server's methods, then tries public key, SecurID, password and keyboard-interactive, each
// at most once and in that order, as far as the server offers them and the Authentication
// setting permits.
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

#include "base/byte_buffer.h"
#include "bvkSFTP.h"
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

 private:
  void ReadMethodList(ByteBuffer& message);
  HandlerResult ContinueAfterRefusal();
  void AppendPublicKeyQuery(ByteBuffer& request);
  void AppendPasswordMethod(ByteBuffer& request, std::string_view method);
  void AppendKeyboardInteractive(ByteBuffer& request);
  void BeginRequest(ByteBuffer& request) const;
  std::string NextDefaultAnswer();
  void ForgetSecrets();

  Host& host_;
  AuthSettings settings_;
  UserKeyLoader keyLoader_;
  std::unique_ptr<HostKey> userKey_;
  std::string signatureAlgorithm_;  // what the public-key query named

  bool noneAllowed_ = true;
  bool publicKeyAllowed_ = false;
  bool securIdAllowed_ = false;
  bool passwordAllowed_ = false;
  bool keyboardInteractiveAllowed_ = false;
  bool methodsKnown_ = false;
  bool publicKeyMode_ = true;
  bool authenticated_ = false;
  // Password followed by a zero byte: the lines that answer keyboard-interactive prompts.
  ByteBuffer answers_;
};

}  // namespace bvk
