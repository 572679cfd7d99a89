// The component's settings for how it reaches the server's accounts: an SSH agent, OpenSSH
// certificates, keys added beside PrivateKey, the order of authentication methods, and
// keepalive; with what the current LoginChallenge is about.
#pragma once

#include <string>
#include <vector>

#include "bvkSFTP.h"
#include "platform/text.h"
#include "ssh/ssh_session.h"

namespace bvk {

struct AccessSettings {
  static constexpr LONG kDefaultKeepAliveCountMax = 3;
  static constexpr LONG kDefaultPasswordPrompts = 3;
  static constexpr LONG kMaxPasswordPrompts = 100;

  AccessSettings() = default;
  ~AccessSettings();
  AccessSettings(const AccessSettings&) = delete;
  AccessSettings& operator=(const AccessSettings&) = delete;

  // Copies what the next connection needs into its settings.
  void Apply(SessionSettings& settings, int timeoutSeconds) const;
  // Wipes and forgets the added keys.
  void ClearKeys();
  // Whether some key can be offered besides PrivateKey.
  bool HasOtherKeys() const { return !agentSocket.Empty() || !keys.empty(); }

  WideText agentSocket;
  WideText certificate;                   // as given: "-cert.pub" lines
  std::vector<std::string> certificates;  // their blobs
  WideText authMethods;
  LONG keepAliveInterval = 0;
  LONG keepAliveCountMax = kDefaultKeepAliveCountMax;
  LONG passwordPrompts = kDefaultPasswordPrompts;
  std::vector<AuthSettings::ExtraKey> keys;

  // The LoginChallenge under way.
  WideText challengeMethod;
  WideText challengeInstruction;
  bool challengeEcho = false;
  // What authentication noted on the way of the attempt under way.
  std::string authenticationNotes;
};

}  // namespace bvk
