// SessionOwner: the component's side of SshSession::Owner and of the SFTP packet stream's Host.
// It turns what the session reports, and the SFTP replies, into the component's routines and
// events, and converts the event arguments between the session's plain types and the
// automation types the host sees.
#pragma once

#include <string>
#include <string_view>

#include "sftp/sftp_packet_stream.h"
#include "ssh/ssh_session.h"

namespace bvk {

class SftpComponent;

class SessionOwner final : public SshSession::Owner, public SftpPacketStream::Host {
 public:
  explicit SessionOwner(SftpComponent& component) : component_(component) {}

  bool ConnectionResult(int code) override;
  bool ConnectionClosed(int code) override;
  void ChannelWritable() override;
  bool EndOperation(int code) override;
  bool TimerExpired() override;
  bool DispatchReply(SftpReply& reply) override;
  void HostKeyOffered(std::string_view blob) override;
  bool HostFingerprint(std::string_view fingerprint, bool& accept) override;
  int CheckKnownHost(std::string_view blob) override;
  bool CryptoInformation(const struct CryptoInformation& information, bool& accept) override;
  bool LoginChallenge(std::string_view prompt, std::string& response) override;
  void RemoteIdentification(std::string_view line) override;
  void NegotiatedCompression(int level) override;
  void RestartInactivityTimer() override;
  void HostKeyKnown(std::string_view algorithm, std::string_view sha256Fingerprint) override;
  void KeyExchangeSettled(const KeyExchangeSummary& summary) override;
  void FailureDescription(std::string_view text) override;
  void LoginChallengeContext(const ChallengeContext& context) override;
  void AuthenticationNotes(std::string_view notes) override;
  void KeepAliveTimer(int seconds) override;
  void DisconnectReceived(std::string_view description) override;

 private:
  SftpComponent& component_;
};

}  // namespace bvk
