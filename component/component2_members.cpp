// The members of IbvkSFTPCom2 beyond those of IbvkSFTPCom: the stored settings with their
// checks, and the read-only results of the last key exchange.
#include "component/errors.h"
#include "component/sftp_component.h"
#include "ssh/algorithm_list_edit.h"
#include "ssh/negotiation.h"

namespace bvk {
namespace {

HRESULT CopyText(const WideText& text, BSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = text.Copy();
  return S_OK;
}

template <class T>
HRESULT CopyValue(T stored, T* value) {
  if (value == nullptr) return E_POINTER;
  *value = stored;
  return S_OK;
}

}  // namespace

void KeyExchangeNames::Clear() {
  hostKeyAlgorithm.Clear();
  hostKeySha256.Clear();
  kexAlgorithm.Clear();
  macClientToServer.Clear();
  macServerToClient.Clear();
  compressionClientToServer.Clear();
  compressionServerToClient.Clear();
  hostKey.Clear();
}

// The settings below shape the next connection; a connection that exists keeps what it began
// with, so a change is refused until Disconnect.

HRESULT SftpComponent::get_AlgorithmPolicy(AlgorithmPolicyEnum* value) {
  return CopyValue(algorithmPolicy_, value);
}
HRESULT SftpComponent::put_AlgorithmPolicy(AlgorithmPolicyEnum value) {
  if (state_ != Disconnected) return ReportError(kErrorSettingLocked);
  if (value < algPolicyDefault || value > algPolicyModernOnly) {
    return ReportError(kErrorInvalidPropertyValue);
  }
  algorithmPolicy_ = value;
  return S_OK;
}

// The pass phrase is a secret: it is kept (wiped when replaced or freed) but never handed out.
HRESULT SftpComponent::get_KeyPassphrase(BSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = SysAllocString(u"");
  return S_OK;
}
HRESULT SftpComponent::put_KeyPassphrase(BSTR value) {
  keyPassphrase_.Set(value);
  return S_OK;
}

HRESULT SftpComponent::get_HostKeyAlgorithm(BSTR* value) {
  return CopyText(negotiated_.hostKeyAlgorithm, value);
}
HRESULT SftpComponent::get_HostKeySHA256(BSTR* value) {
  return CopyText(negotiated_.hostKeySha256, value);
}
HRESULT SftpComponent::get_KexAlgorithm(BSTR* value) {
  return CopyText(negotiated_.kexAlgorithm, value);
}
HRESULT SftpComponent::get_MacCS(BSTR* value) {
  return CopyText(negotiated_.macClientToServer, value);
}
HRESULT SftpComponent::get_MacSC(BSTR* value) {
  return CopyText(negotiated_.macServerToClient, value);
}
HRESULT SftpComponent::get_CompressionCS(BSTR* value) {
  return CopyText(negotiated_.compressionClientToServer, value);
}
HRESULT SftpComponent::get_CompressionSC(BSTR* value) {
  return CopyText(negotiated_.compressionServerToClient, value);
}

HRESULT SftpComponent::get_RequestsInFlight(LONG* value) {
  return CopyValue(requestsInFlight_, value);
}
HRESULT SftpComponent::put_RequestsInFlight(LONG value) {
  if (state_ != Disconnected) return ReportError(kErrorSettingLocked);
  if (value < 1 || value > kMaxRequestsInFlight) return ReportError(kErrorInvalidPropertyValue);
  requestsInFlight_ = value;
  SettingsChanged();
  return S_OK;
}

HRESULT SftpComponent::get_ReadBlockSize(LONG* value) { return CopyValue(readBlockSize_, value); }
HRESULT SftpComponent::put_ReadBlockSize(LONG value) {
  if (state_ != Disconnected) return ReportError(kErrorSettingLocked);
  if (value < 1 || value > kMaxReadBlockSize) return ReportError(kErrorInvalidPropertyValue);
  readBlockSize_ = value;
  SettingsChanged();
  return S_OK;
}

HRESULT SftpComponent::get_KnownHostsFile(BSTR* value) { return CopyText(knownHostsFile_, value); }
HRESULT SftpComponent::put_KnownHostsFile(BSTR value) {
  if (state_ != Disconnected) return ReportError(kErrorSettingLocked);
  knownHostsFile_.Set(value);
  return S_OK;
}

HRESULT SftpComponent::get_HostKeyPolicy(HostKeyPolicyEnum* value) {
  return CopyValue(hostKeyPolicy_, value);
}
HRESULT SftpComponent::put_HostKeyPolicy(HostKeyPolicyEnum value) {
  if (state_ != Disconnected) return ReportError(kErrorSettingLocked);
  if (value < hostKeyEventOnly || value > hostKeyStrict) {
    return ReportError(kErrorInvalidPropertyValue);
  }
  hostKeyPolicy_ = value;
  return S_OK;
}

HRESULT SftpComponent::get_HostKey(BSTR* value) { return CopyText(negotiated_.hostKey, value); }

// A list of names for one slot of the key exchange: refused while connected, and refused with
// the name it does not know (and the names it does) when one entry is not an algorithm of the
// component. Empty restores the default.
HRESULT SftpComponent::PutAlgorithmList(ListSlot slot, BSTR value, WideText& stored) {
  if (state_ != Disconnected) return ReportError(kErrorSettingLocked);
  // Names are ASCII on the wire; anything else becomes a '?' that no name holds.
  std::string names;
  const WideText given(value);
  for (char16_t c : given.View()) names += c < 0x80 ? static_cast<char>(c) : '?';
  std::string unknown;
  if (IsListEdit(names)) return PutListEdit(slot, names, stored);
  if (FindUnknownName(slot, names, unknown)) {
    std::string description = std::string(ErrorReportText(kErrorInvalidPropertyValue));
    if (!description.empty() && description.back() == '.') description.pop_back();
    description += ": unknown ";
    description += SlotWord(slot);
    description += unknown.empty() ? std::string(" (an empty name)") : " " + unknown;
    description += " (known: " + KnownNames(slot) + ")";
    HRESULT status = ReportError(kErrorInvalidPropertyValue);
    PublishErrorInfo(description);
    return status;
  }
  stored.SetAnsi(names);
  return S_OK;
}

// "+a", "-a*" and "^a" change the default list of the slot under the AlgorithmPolicy (and for
// ciphers the Encryption) in force now; what is stored is the list that results.
HRESULT SftpComponent::PutListEdit(ListSlot slot, const std::string& edit, WideText& stored) {
  std::string defaults;
  switch (slot) {
    case ListSlot::kKex:
      defaults = OfferedKex(algorithmPolicy_, false);
      break;
    case ListSlot::kHostKey:
      defaults = OfferedHostKeys(algorithmPolicy_);
      break;
    case ListSlot::kCipher:
      defaults = OfferedCiphers(encryption_, algorithmPolicy_);
      break;
    case ListSlot::kMac:
      defaults = OfferedMacs(algorithmPolicy_);
      break;
  }
  std::string result, unknown;
  std::string why;
  if (!ApplyListEdit(defaults, KnownNames(slot), edit, &result, &unknown)) {
    why = std::string("unknown ") + std::string(SlotWord(slot)) + " " + unknown +
          " (known: " + KnownNames(slot) + ")";
  } else if (result.empty()) {
    why = edit + " leaves no " + std::string(SlotWord(slot));
  }
  if (!why.empty()) {
    HRESULT status = ReportError(kErrorInvalidPropertyValue);
    PublishErrorInfo("Invalid Property Value: " + why);
    return status;
  }
  stored.SetAnsi(result);
  return S_OK;
}

HRESULT SftpComponent::get_CipherList(BSTR* value) { return CopyText(cipherList_, value); }
HRESULT SftpComponent::put_CipherList(BSTR value) {
  return PutAlgorithmList(ListSlot::kCipher, value, cipherList_);
}
HRESULT SftpComponent::get_MacList(BSTR* value) { return CopyText(macList_, value); }
HRESULT SftpComponent::put_MacList(BSTR value) {
  return PutAlgorithmList(ListSlot::kMac, value, macList_);
}
HRESULT SftpComponent::get_KexList(BSTR* value) { return CopyText(kexList_, value); }
HRESULT SftpComponent::put_KexList(BSTR value) {
  return PutAlgorithmList(ListSlot::kKex, value, kexList_);
}
HRESULT SftpComponent::get_HostKeyList(BSTR* value) { return CopyText(hostKeyList_, value); }
HRESULT SftpComponent::put_HostKeyList(BSTR value) {
  return PutAlgorithmList(ListSlot::kHostKey, value, hostKeyList_);
}

HRESULT SftpComponent::get_LastErrorNumber(LONG* value) {
  if (value == nullptr) return E_POINTER;
  *value = lastError_;
  return S_OK;
}

HRESULT SftpComponent::get_DisconnectDescription(BSTR* value) {
  return CopyText(disconnectDescription_, value);
}

HRESULT SftpComponent::get_ServerMessage(BSTR* value) { return CopyText(serverMessage_, value); }

}  // namespace bvk
