/*
 * Carries reports from the SSH session and the SFTP packet stream to the component behind
 * component_. A bool result is the survived flag: false means the host released the component
 * while its code ran, so neither this object nor the component may be used afterwards. Questions
 * to the host start from a default answer, raise an event and read the answer back only if the
 * component survived. Other calls just store text or names on the component for later reading.
 */
#include "component/session_owner.h"

#include <openssl/crypto.h>

#include "component/errors.h"
#include "component/sftp_component.h"
#include "platform/text.h"

namespace bvk {

bool SessionOwner::ConnectionResult(int code) {
  // What authentication noted on the way goes after the code's text in the description.
  std::string& notes = component_.Access().authenticationNotes;
  // Notes count only for a failure: text T with notes N becomes "T (N)", replacing any description
  // stored earlier. This must precede the call below, which may destroy the component that notes
  // refers into.
  if (code != 0 && !notes.empty()) {
    component_.SetFailureDescription(ErrorReportText(code) + " (" + notes + ")");
    notes.clear();
  }
  return component_.ConnectionResult(code);
}

bool SessionOwner::ConnectionClosed(int code) { return component_.ConnectionClosed(code); }

void SessionOwner::ChannelWritable() { component_.ChannelWritable(); }

bool SessionOwner::EndOperation(int code) {
  // A code without a table entry ends with empty text, because a string_view must not be built
  // from a null pointer.
  const char* text = ErrorTableText(code);
  return component_.CompleteOperation(code, text != nullptr ? text : "");
}

bool SessionOwner::TimerExpired() { return component_.TimerExpired(); }

bool SessionOwner::DispatchReply(SftpReply& reply) {
  // The dispatch may run the host's code, which may release the component and the session with
  // it: the component is held across it, and nothing of this object is touched after.
  SftpComponent& component = component_;
  component.AddRef();
  bool survived = component.DispatchSftpReply(reply);
  component.Release();
  return survived;
}

void SessionOwner::HostKeyOffered(std::string_view blob) { component_.HostKeyOffered(blob); }

int SessionOwner::CheckKnownHost(std::string_view blob) { return component_.CheckKnownHost(blob); }

bool SessionOwner::HostFingerprint(std::string_view fingerprint, bool& accept) {
  // The default is to accept, so a host without an opinion lets the connection go on. Any value
  // but VARIANT_FALSE counts as yes.
  VARIANT_BOOL answer = VARIANT_TRUE;
  if (!component_.RaiseHostFingerprint(fingerprint, &answer)) return false;
  accept = answer != VARIANT_FALSE;
  return true;
}

// The word struct is needed because this method's name hides the type's inside the class. The
// server-to-client cipher goes first; both are plain text, so the compiler would not notice a
// swap.
bool SessionOwner::CryptoInformation(const struct CryptoInformation& information, bool& accept) {
  VARIANT_BOOL answer = VARIANT_TRUE;
  if (!component_.RaiseCryptoInformation(information.protocol, information.remoteName,
                                         information.scCipher, information.csCipher,
                                         information.keys, &answer)) {
    return false;
  }
  accept = answer != VARIANT_FALSE;
  return true;
}

bool SessionOwner::LoginChallenge(std::string_view prompt, std::string& response) {
  BSTR answer = AllocBstrFromAnsi(response);
  bool survived = component_.RaiseLoginChallenge(prompt, &answer);
  if (survived) response = WideToAnsi(answer);
  // The answer may be a password and SysFreeString does not erase it, so it is wiped first, also
  // when the component is gone. The length is in bytes: 8 characters take 16.
  if (answer != nullptr) OPENSSL_cleanse(answer, SysStringByteLen(answer));
  SysFreeString(answer);
  return survived;
}

void SessionOwner::RemoteIdentification(std::string_view line) {
  component_.SetRemoteIdentification(line);
}

void SessionOwner::NegotiatedCompression(int level) {
  component_.SetNegotiatedCompression(static_cast<SHORT>(level));
}

void SessionOwner::RestartInactivityTimer() { component_.RestartInactivityTimer(); }

void SessionOwner::HostKeyKnown(std::string_view algorithm, std::string_view sha256Fingerprint) {
  KeyExchangeNames& names = component_.NegotiatedNames();
  names.hostKeyAlgorithm.SetAnsi(algorithm);
  names.hostKeySha256.SetAnsi(sha256Fingerprint);
}

void SessionOwner::KeyExchangeSettled(const KeyExchangeSummary& summary) {
  KeyExchangeNames& names = component_.NegotiatedNames();
  names.kexAlgorithm.SetAnsi(summary.kex);
  names.hostKeyAlgorithm.SetAnsi(summary.hostKeyAlgorithm);
  names.hostKeySha256.SetAnsi(summary.hostKeySha256);
  names.macClientToServer.SetAnsi(summary.macClientToServer);
  names.macServerToClient.SetAnsi(summary.macServerToClient);
  names.compressionClientToServer.SetAnsi(summary.compressionClientToServer);
  names.compressionServerToClient.SetAnsi(summary.compressionServerToClient);
}

void SessionOwner::DisconnectReceived(std::string_view description) {
  component_.SetDisconnectDescription(description);
}

void SessionOwner::FailureDescription(std::string_view text) {
  component_.SetFailureDescription(text);
}

// The event raised by LoginChallenge carries only the prompt, so the rest of the context is left
// in the access settings.
void SessionOwner::LoginChallengeContext(const ChallengeContext& context) {
  AccessSettings& access = component_.Access();
  access.challengeMethod.SetAnsi(context.method);
  access.challengeInstruction.SetAnsi(context.instruction);
  access.challengeEcho = context.echo;
}

void SessionOwner::KeepAliveTimer(int seconds) { component_.KeepAliveTimer(seconds); }

void SessionOwner::AuthenticationNotes(std::string_view notes) {
  component_.Access().authenticationNotes.assign(notes);
}

}  // namespace bvk
