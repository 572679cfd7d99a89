// The IbvkSFTPCom2 members of agent, certificate, added-key, keepalive and authentication-order
// settings, and what LoginChallenge is about.
#include <algorithm>

#include "base/secret_wipe.h"
#include "component/errors.h"
#include "component/sftp_component.h"
#include "ssh/certificate.h"
#include "ssh/keepalive.h"
#include "ssh/user_auth.h"
#include "ssh/user_key.h"

namespace bvk {

namespace {

// The bytes of a key given as text or as a byte array, by value or by reference.
bool KeyVariantBytes(const VARIANT& given, std::string* bytes) {
  const VARIANT* value = &given;
  // A by-reference VARIANT is followed one level only. If it holds another by-reference VARIANT,
  // no branch below matches and the key is refused.
  if (value->vt == (VT_BYREF | VT_VARIANT)) {
    if (value->pvarVal == nullptr) return false;
    value = value->pvarVal;
  }
  if (value->vt == VT_BSTR || value->vt == (VT_BYREF | VT_BSTR)) {
    // A null pbstrVal becomes a null text instead of being dereferenced. Any text counts as
    // success here, even an empty one, so the caller has to test for empty bytes.
    BSTR text = value->vt == VT_BSTR ? value->bstrVal
                                     : (value->pbstrVal != nullptr ? *value->pbstrVal : nullptr);
    *bytes = WideToAnsi(text);
    return true;
  }
  if (value->vt == (VT_ARRAY | VT_UI1) || value->vt == (VT_BYREF | VT_ARRAY | VT_UI1)) {
    SAFEARRAY* array = value->vt == (VT_ARRAY | VT_UI1)
                           ? value->parray
                           : (value->pparray != nullptr ? *value->pparray : nullptr);
    VARTYPE type = VT_EMPTY;
    // Only rgsabound[0] is read below, so an array of more dimensions would be measured wrongly.
    // The element type is asked of the array itself as well as read from vt.
    if (array == nullptr || SafeArrayGetDim(array) != 1 ||
        FAILED(SafeArrayGetVartype(array, &type)) || type != VT_UI1) {
      return false;
    }
    // Widening before the multiplication keeps the product from wrapping at 32 bits, so the limit
    // below is tested against the true length.
    uint64_t length = uint64_t{array->rgsabound[0].cElements} * array->cbElements;
    if (length > ByteBuffer::kMaxCapacity || (length > 0 && array->pvData == nullptr)) {
      return false;
    }
    // The bytes are copied, so the host may change or free its array afterwards.
    bytes->assign(static_cast<const char*>(array->pvData), static_cast<size_t>(length));
    return true;
  }
  return false;
}

HRESULT CopyText(const WideText& text, BSTR* value) {
  // The pointer is tested before Copy runs, so no text is allocated that nobody could receive and
  // free.
  if (value == nullptr) return E_POINTER;
  *value = text.Copy();
  return S_OK;
}

HRESULT CopyNumber(LONG stored, LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = stored;
  return S_OK;
}

}  // namespace

// Wipes the added keys even when the host never calls ClearPrivateKeys.
AccessSettings::~AccessSettings() { ClearKeys(); }

void AccessSettings::ClearKeys() {
  // The loop takes references so that the stored strings themselves are wiped. This must come
  // before clear(), which frees their memory without overwriting it.
  for (AuthSettings::ExtraKey& key : keys) {
    WipeSecret(key.bytes);
    WipeSecret(key.passphrase);
  }
  keys.clear();
}

void AccessSettings::Apply(SessionSettings& settings, int timeoutSeconds) const {
  AuthSettings& auth = settings.auth;
  auth.agentSocket = agentSocket.Ansi();
  // The agent is on this machine: a few seconds are plenty. Each wait stays well inside the
  // inactivity time-out, so an agent that hangs fails over to the next method instead of
  // ending the whole attempt.
  constexpr int kAgentSeconds = 10;
  // A third of the time-out, held between 1 and 10 seconds: 15 gives 5, 2 gives 0 and is raised to
  // 1, 60 gives 20 and is cut to 10. A time-out of zero or less gives 10.
  auth.agentTimeoutSeconds =
      timeoutSeconds > 0 ? std::clamp(timeoutSeconds / 3, 1, kAgentSeconds) : kAgentSeconds;
  // The decoded blobs go to the session; the text they came from is kept for get_Certificate.
  auth.certificates = certificates;
  auth.methods = authMethods.Ansi();
  auth.passwordPrompts = passwordPrompts;
  // This is a copy, so the added keys stay in the component and serve later connections too.
  auth.extraKeys = keys;
  settings.keepAliveInterval = keepAliveInterval;
  settings.keepAliveCountMax = keepAliveCountMax;
}

HRESULT SftpComponent::get_AgentSocket(BSTR* value) { return CopyText(access_.agentSocket, value); }
HRESULT SftpComponent::put_AgentSocket(BSTR value) {
  // Every setter in this group, and both private key methods, accept a change only while
  // Disconnected and otherwise leave the stored value alone.
  if (state_ != Disconnected) return ReportError(kErrorSettingLocked);
  access_.agentSocket.Set(value);
  return S_OK;
}

HRESULT SftpComponent::get_Certificate(BSTR* value) { return CopyText(access_.certificate, value); }
HRESULT SftpComponent::put_Certificate(BSTR value) {
  if (state_ != Disconnected) return ReportError(kErrorSettingLocked);
  const WideText given(value);
  std::vector<std::string> blobs;
  std::string why;
  // The lines are decoded into a local list first, so a bad certificate leaves both the old text
  // and the old blobs in place.
  if (!ReadCertificateLines(given.Ansi(), &blobs, &why)) {
    // ReportError supplies the status to return; PublishErrorInfo follows it so that the text with
    // the exact reason is the last one published.
    HRESULT status = ReportError(kErrorInvalidPropertyValue);
    PublishErrorInfo("Invalid Property Value: " + why);
    return status;
  }
  // Text and blobs change together: the getter returns one and Apply passes on the other, so they
  // must describe the same certificates.
  access_.certificate.Set(value);
  access_.certificates = std::move(blobs);
  return S_OK;
}

HRESULT SftpComponent::get_KeepAliveInterval(LONG* value) {
  return CopyNumber(access_.keepAliveInterval, value);
}
HRESULT SftpComponent::put_KeepAliveInterval(LONG value) {
  if (state_ != Disconnected) return ReportError(kErrorSettingLocked);
  // Zero is allowed and is also the initial value, unlike the count below, which starts at 1.
  if (value < 0 || value > KeepAlive::kMaxInterval) return ReportError(kErrorInvalidPropertyValue);
  access_.keepAliveInterval = value;
  return S_OK;
}

HRESULT SftpComponent::get_KeepAliveCountMax(LONG* value) {
  return CopyNumber(access_.keepAliveCountMax, value);
}
HRESULT SftpComponent::put_KeepAliveCountMax(LONG value) {
  if (state_ != Disconnected) return ReportError(kErrorSettingLocked);
  if (value < 1 || value > KeepAlive::kMaxCount) return ReportError(kErrorInvalidPropertyValue);
  access_.keepAliveCountMax = value;
  return S_OK;
}

HRESULT SftpComponent::get_AuthMethods(BSTR* value) { return CopyText(access_.authMethods, value); }
HRESULT SftpComponent::put_AuthMethods(BSTR value) {
  if (state_ != Disconnected) return ReportError(kErrorSettingLocked);
  const WideText given(value);
  // One unknown name refuses the whole list, and the previous list stays in force. An accepted
  // list is stored exactly as the host wrote it.
  if (!UserAuth::MethodListKnown(given.Ansi())) {
    HRESULT status = ReportError(kErrorInvalidPropertyValue);
    PublishErrorInfo(
        "Invalid Property Value: AuthMethods takes publickey, password and "
        "keyboard-interactive, comma-separated: " +
        given.Ansi());
    return status;
  }
  access_.authMethods.Set(value);
  return S_OK;
}

HRESULT SftpComponent::get_PasswordPrompts(LONG* value) {
  return CopyNumber(access_.passwordPrompts, value);
}
HRESULT SftpComponent::put_PasswordPrompts(LONG value) {
  if (state_ != Disconnected) return ReportError(kErrorSettingLocked);
  if (value < 1 || value > AccessSettings::kMaxPasswordPrompts) {
    return ReportError(kErrorInvalidPropertyValue);
  }
  access_.passwordPrompts = value;
  return S_OK;
}

HRESULT SftpComponent::get_ChallengeMethod(BSTR* value) {
  return CopyText(access_.challengeMethod, value);
}
HRESULT SftpComponent::get_ChallengeInstruction(BSTR* value) {
  return CopyText(access_.challengeInstruction, value);
}
HRESULT SftpComponent::get_ChallengeEcho(VARIANT_BOOL* value) {
  // VARIANT_TRUE is -1, not 1, so the bool has to be translated rather than cast.
  if (value == nullptr) return E_POINTER;
  *value = access_.challengeEcho ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The key is read at once, so a key that cannot be used is refused here, where the host can
// say which one it was, rather than passed over during the log-in.
HRESULT SftpComponent::AddPrivateKey(VARIANT key, BSTR passphrase) {
  if (state_ != Disconnected) return ReportError(kErrorSettingLocked);
  AuthSettings::ExtraKey added;
  // KeyVariantBytes succeeds for an empty text or a zero-length array, hence the separate test for
  // empty bytes.
  if (!KeyVariantBytes(key, &added.bytes) || added.bytes.empty()) {
    return ReportError(kErrorPrivateKeyType);
  }
  added.passphrase = WideToAnsi(passphrase);
  // The loaded key is only compared with null. What is kept is the bytes and the pass phrase,
  // which Apply hands to the session.
  if (LoadUserKey(added.bytes, added.passphrase) == nullptr) {
    // The refused key is not in access_.keys yet, so ClearKeys would not reach it and it must be
    // wiped here.
    WipeSecret(added.bytes);
    WipeSecret(added.passphrase);
    return ReportError(kErrorKeyImport);
  }
  // Keys keep the order in which they were added. Duplicates are not looked for, so adding a key
  // twice stores it twice.
  access_.keys.push_back(std::move(added));
  return S_OK;
}

HRESULT SftpComponent::ClearPrivateKeys() {
  if (state_ != Disconnected) return ReportError(kErrorSettingLocked);
  // With no added keys this does nothing and still succeeds. PrivateKey is not touched.
  access_.ClearKeys();
  return S_OK;
}

}  // namespace bvk
