// The component object: identity, construction and destruction, and the property accessors.
#include "component/sftp_component.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "base/byte_buffer.h"
#include "component/component_factory.h"
#include "component/dispatch.h"
#include "component/errors.h"
#include "component/server_connection.h"
#include "component/session_owner.h"
#include "component/sftp_host.h"
#include "component/type_info.h"
#include "platform/socket.h"
#include "ssh/user_key.h"

namespace bvk {
namespace {

// The version is spelled twice, narrow for About and wide for get_Version; change both together.
constexpr char kVersionText[] = "3.2.0.58";
constexpr char16_t kVersionWide[] = u"3.2.0.58";

// Language is one value for the whole process; every new component resets it.
LanguageEnum g_language = lngEnglish;

// Guards the start of the socket layer and the local host detection of every component.
std::mutex g_hostDetectionLock;

// Shared by the text getters; the host receives its own copy and frees it, as COM requires for a
// returned BSTR.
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

// VARIANT_TRUE is -1, not the 1 a C++ bool converts to; hosts that compare with True or apply a
// bitwise Not depend on that.
HRESULT CopyBool(bool stored, VARIANT_BOOL* value) {
  return CopyValue<VARIANT_BOOL>(stored ? VARIANT_TRUE : VARIANT_FALSE, value);
}

}  // namespace

HRESULT CreateComponentInstance(IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // An aggregating outer object must ask for IUnknown, since that is the only request answered
  // with the inner, non-delegating unknown it needs to control this object's lifetime.
  if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  SftpComponent* component = new (std::nothrow) SftpComponent(outer);
  if (component == nullptr) return E_OUTOFMEMORY;
  IUnknown* inner = component->InnerUnknown();
  // The count starts at 1. A successful query makes it 2 and the Release below brings it back to
  // 1; for an unsupported interface it drops from 1 to 0, which destroys the component, and the
  // caller gets the error with a null pointer.
  HRESULT hr = inner->QueryInterface(iid, object);
  inner->Release();  // the creation reference: the answer holds the object now
  return hr;
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------------------------

SftpComponent::SftpComponent(IUnknown* outer)
    : controlling_(outer != nullptr ? outer : &inner_), eventPoint_(*this) {
  // Paired with the ModuleUnlock that ends the destructor, so each live component holds one lock
  // on the module.
  ModuleLock();
  VariantInit(&tag_);
  g_language = static_cast<LanguageEnum>(UserDefaultLcid());

  // From here until the destructor privateKey_ is never null, which is why the key routines below
  // use it without a check.
  privateKey_ = std::make_unique<ByteBuffer>();
  sessionOwner_ = std::make_unique<SessionOwner>(*this);
  sftpHost_ = std::make_unique<SftpHost>(*this);

  DetectLocalHost();
  timeZone_ = ReadTimeZone();
}

// Fills MyHostname and MyIP with their starting values. A failed lookup is not an error: MyIP then
// stays empty and construction goes on. The lock is held during the lookup, so components created
// at the same time on other threads wait here.
void SftpComponent::DetectLocalHost() {
  std::lock_guard<std::mutex> lock(g_hostDetectionLock);
  // A socket object starts the socket layer for the process before the first lookup.
  WinSocket starter;
  std::string name = LocalHostName();
  myHostname_.SetAnsi(name);
  uint32_t address = 0;
  if (!name.empty() && BvkResolveIPv4(name.c_str(), &address)) {
    in_addr in{};
    // The address is stored without swapping bytes, so it has to arrive in network order, the
    // order inet_ntop reads.
    in.s_addr = address;
    char dotted[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &in, dotted, sizeof dotted) != nullptr) myIP_.SetAnsi(dotted);
  }
}

// The order matters. The alive flag is cleared first, so that code holding a copy of it learns
// that the object is going. The connection is torn down next, while the session owner it reports
// to, the key and the notification object still exist. The module lock goes last.
SftpComponent::~SftpComponent() {
  *alive_ = false;
  DestroyConnection();
  privateKey_.reset();
  // The member is emptied before Release, because dropping the last reference can run the host's
  // code, which must not find a pointer to a released object here.
  if (notification_ != nullptr) {
    IbvkSFTPNotify* notification = notification_;
    notification_ = nullptr;
    notification->Release();
  }
  eventPoint_.ReleaseAll();
  VariantClear(&tag_);
  ModuleUnlock();
}

// ---------------------------------------------------------------------------------------------
// Identity
// ---------------------------------------------------------------------------------------------

HRESULT SftpComponent::NonDelegatingUnknown::QueryInterface(REFIID iid, void** object) {
  // Only the request for IUnknown is answered with this inner object; the other interfaces belong
  // to the component itself, whose reference counting goes to the controlling object.
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(this);
  } else if (iid == IID_IbvkSFTPCom || iid == IID_IDispatch) {
    *object = static_cast<IbvkSFTPCom*>(&owner_);
  } else if (iid == IID_IbvkSFTPCom2) {
    *object = static_cast<IbvkSFTPCom2*>(&owner_);
  } else if (iid == IID_ISupportErrorInfo) {
    *object = static_cast<ISupportErrorInfo*>(&owner_);
  } else if (iid == IID_IConnectionPointContainer) {
    *object = static_cast<IConnectionPointContainer*>(&owner_);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Counting through the returned pointer picks the right counter: refCount_ for the inner
  // unknown, the controlling object for the rest. The two differ when the component is aggregated.
  static_cast<IUnknown*>(*object)->AddRef();
  return S_OK;
}

ULONG SftpComponent::NonDelegatingUnknown::AddRef() { return ++owner_.refCount_; }

// The count is kept in a local because this object is a member of the one being deleted, so
// nothing may be read from it afterwards. With refCount_ set back to 1, a reference taken and
// dropped in the destructor goes 1, 2, 1 and never reaches zero again.
ULONG SftpComponent::NonDelegatingUnknown::Release() {
  ULONG count = --owner_.refCount_;
  if (count == 0) {
    // A reference taken and dropped while the object is torn down must not free it twice.
    owner_.refCount_ = 1;
    delete &owner_;
  }
  return count;
}

// On its own, the component has inner_ as its controlling object and the request ends in
// NonDelegatingUnknown. When aggregated, the outer object answers, so that all interfaces lead to
// the same IUnknown, as COM's identity rule demands.
HRESULT SftpComponent::QueryInterface(REFIID iid, void** object) {
  return controlling_->QueryInterface(iid, object);
}
ULONG SftpComponent::AddRef() { return controlling_->AddRef(); }
ULONG SftpComponent::Release() { return controlling_->Release(); }

HRESULT SftpComponent::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

// The dispatch interface answers the names of both tables: IbvkSFTPCom2 describes them (its
// own members, then IbvkSFTPCom's through its base).
HRESULT SftpComponent::GetTypeInfo(UINT index, LCID /*lcid*/, ITypeInfo** info) {
  return DispatchTypeInfo(IID_IbvkSFTPCom2, index, info);
}

HRESULT SftpComponent::GetIDsOfNames(REFIID /*iid*/, LPOLESTR* names, UINT count, LCID /*lcid*/,
                                     DISPID* ids) {
  return ComponentGetIDsOfNames(names, count, ids);
}

HRESULT SftpComponent::Invoke(DISPID id, REFIID /*iid*/, LCID /*lcid*/, WORD flags,
                              DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                              UINT* argError) {
  return ComponentInvoke(this, id, flags, params, result, exception, argError);
}

HRESULT SftpComponent::InterfaceSupportsErrorInfo(REFIID iid) {
  // Only the component's own two interfaces are named as sources of error information; a question
  // about IDispatch itself gets S_FALSE.
  return iid == IID_IbvkSFTPCom || iid == IID_IbvkSFTPCom2 ? S_OK : S_FALSE;
}

HRESULT SftpComponent::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (points == nullptr) return E_POINTER;
  *points = new ConnectionPointEnumerator(&eventPoint_, 0);
  return S_OK;
}

HRESULT SftpComponent::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  if (iid != DIID__IbvkSFTPComEvents) {
    *point = nullptr;
    return CONNECT_E_NOCONNECTION;
  }
  *point = &eventPoint_;
  // The connection point is a member of the component and not a separate allocation, yet the
  // caller gets a counted reference that it must release.
  eventPoint_.AddRef();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------------------------

HRESULT SftpComponent::get_MyIP(BSTR* value) { return CopyText(myIP_, value); }
HRESULT SftpComponent::put_MyIP(BSTR value) {
  // Replaces the address DetectLocalHost found; the text is stored as given, in any state.
  myIP_.Set(value);
  return S_OK;
}

HRESULT SftpComponent::get_MyHostname(BSTR* value) { return CopyText(myHostname_, value); }
HRESULT SftpComponent::put_MyHostname(BSTR value) {
  myHostname_.Set(value);
  return S_OK;
}

HRESULT SftpComponent::get_Hostname(BSTR* value) { return CopyText(hostname_, value); }
HRESULT SftpComponent::put_Hostname(BSTR value) {
  // Refused in every state but Disconnected, with the old name kept, so that the name cannot
  // change under a live connection. Port follows the same rule.
  if (state_ != Disconnected) return ReportError(kErrorHostnameLocked);
  hostname_.Set(value);
  return S_OK;
}

HRESULT SftpComponent::get_Port(LONG* value) { return CopyValue(port_, value); }
HRESULT SftpComponent::put_Port(LONG value) {
  if (state_ != Disconnected) return ReportError(kErrorPortLocked);
  port_ = value;
  return S_OK;
}

HRESULT SftpComponent::get_Version(BSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = SysAllocString(kVersionWide);
  return S_OK;
}
// Accepts and drops the value, so a host that assigns Version gets no error and the number stays
// as it is.
HRESULT SftpComponent::put_Version(BSTR /*value*/) { return S_OK; }

HRESULT SftpComponent::get_Timeout(SHORT* value) { return CopyValue(timeout_, value); }
HRESULT SftpComponent::put_Timeout(SHORT value) {
  timeout_ = value;
  return S_OK;
}

HRESULT SftpComponent::get_Blocking(VARIANT_BOOL* value) { return CopyBool(blocking_, value); }
HRESULT SftpComponent::put_Blocking(VARIANT_BOOL value) {
  // Any nonzero value means true: a host that passes 1 reads back -1. The same holds for Resume
  // and UseIPv6.
  blocking_ = value != 0;
  // The SFTP client works from settings that were handed to it, so without this call it would go
  // on with the old value.
  SettingsChanged();
  return S_OK;
}

HRESULT SftpComponent::get_Login(BSTR* value) { return CopyText(login_, value); }
HRESULT SftpComponent::put_Login(BSTR value) {
  login_.Set(value);
  return S_OK;
}

HRESULT SftpComponent::get_Password(BSTR* value) { return CopyText(password_, value); }
HRESULT SftpComponent::put_Password(BSTR value) {
  password_.Set(value);
  return S_OK;
}

HRESULT SftpComponent::get_State(StatesEnum* value) { return CopyValue(state_, value); }

HRESULT SftpComponent::get_Encryption(EncryptionsEnum* value) {
  return CopyValue(encryption_, value);
}
HRESULT SftpComponent::put_Encryption(EncryptionsEnum value) {
  encryption_ = value;
  return S_OK;
}

HRESULT SftpComponent::get_LocalPath(BSTR* value) { return CopyText(localPath_, value); }
HRESULT SftpComponent::put_LocalPath(BSTR value) {
  localPath_.Set(value);
  return S_OK;
}

HRESULT SftpComponent::get_RemotePath(BSTR* value) { return CopyText(remotePath_, value); }
HRESULT SftpComponent::put_RemotePath(BSTR value) {
  remotePath_.Set(value);
  // The getter reads remotePath_, while other layers can write currentRemotePath_ through its
  // accessor. The two may therefore drift apart until an assignment here makes them equal again.
  currentRemotePath_.Set(value);
  return S_OK;
}

HRESULT SftpComponent::get_Resume(VARIANT_BOOL* value) { return CopyBool(resume_, value); }
HRESULT SftpComponent::put_Resume(VARIANT_BOOL value) {
  resume_ = value != 0;
  SettingsChanged();
  return S_OK;
}

HRESULT SftpComponent::get_TransferMode(TransferModesEnum* value) {
  return CopyValue(transferMode_, value);
}
HRESULT SftpComponent::put_TransferMode(TransferModesEnum value) {
  transferMode_ = value;
  SettingsChanged();
  return S_OK;
}

HRESULT SftpComponent::get_ListItem(BSTR* value) { return CopyText(listItem_, value); }

HRESULT SftpComponent::get_Authentication(AuthenticationsEnum* value) {
  return CopyValue(authentication_, value);
}
HRESULT SftpComponent::put_Authentication(AuthenticationsEnum value) {
  authentication_ = value;
  return S_OK;
}

// For example, 33001 arrives as -32535, and adding 65536 restores it. The value -1 is looked up
// unchanged. A code without a text gives an empty string and S_OK.
HRESULT SftpComponent::get_ErrorText(SHORT errorNum, BSTR* value) {
  if (value == nullptr) return E_POINTER;
  // The argument is 16 bits: the codes from 32768 on (33001 to 33015) arrive negative.
  int code = errorNum < -1 ? errorNum + 65536 : errorNum;
  const char* text = ErrorTableText(code);
  *value = AllocBstrFromAnsi(text != nullptr ? text : "");
  return S_OK;
}

HRESULT SftpComponent::get_LastError(SHORT* value) {
  // Codes above 32767 wrap to negative numbers here, 33001 to -32535; get_ErrorText undoes exactly
  // this, so a host can pass the value straight on.
  return CopyValue(static_cast<SHORT>(lastError_), value);
}

HRESULT SftpComponent::get_BufferSize(LONG* value) { return CopyValue(bufferSize_, value); }
HRESULT SftpComponent::put_BufferSize(LONG value) {
  // The buffers belong to the operation while one runs.
  if (state_ > Connected) return ReportError(kErrorBufferSizeLocked);
  // 0 and negative values both mean the default size, so a block never exceeds the buffers.
  LONG effective = value > 0 ? value : kDefaultBufferSize;
  // Resizing comes before any member is changed, so a failed allocation leaves both sizes as they
  // were. Afterwards bufferSize_ holds what the host gave and effectiveBufferSize_ what is used:
  // after putting 0 the property reads 0 while transfers work with 32768.
  if (!Sftp().ResizeTransferBuffers(effective)) return E_OUTOFMEMORY;
  effectiveBufferSize_ = effective;
  bufferSize_ = value;
  SettingsChanged();
  return S_OK;
}

HRESULT SftpComponent::get_ServerErrorText(BSTR* value) {
  return CopyText(serverErrorText_, value);
}
HRESULT SftpComponent::get_ServerErrorCode(SHORT* value) {
  return CopyValue(serverErrorCode_, value);
}

HRESULT SftpComponent::get_Compression(SHORT* value) { return CopyValue(compression_, value); }
// Accepts 0 to 9, and only while disconnected. The negotiation writes compression_ through
// SetNegotiatedCompression, past both checks, so a host that set 6 may read 0 once connected.
HRESULT SftpComponent::put_Compression(SHORT value) {
  if (state_ != Disconnected) return ReportError(kErrorCompressionLocked);
  if (value < 0 || value > 9) return ReportError(kErrorCompressionRange);
  compression_ = value;
  return S_OK;
}

HRESULT SftpComponent::get_RemoteIdentification(BSTR* value) {
  return CopyText(remoteIdentification_, value);
}

HRESULT SftpComponent::get_Tag(VARIANT* value) {
  if (value == nullptr) return S_OK;
  // VariantCopy clears its destination first, so uninitialized memory from the caller would be
  // taken for a value to free.
  VariantInit(value);
  return VariantCopy(value, &tag_);
}
HRESULT SftpComponent::put_Tag(VARIANT value) {
  // A value passed by reference is copied itself: the host's variable may be gone later.
  VARIANT copy;
  VariantInit(&copy);
  // The copy is made before the old tag is cleared, so a failure here leaves the old tag in place.
  HRESULT hr = VariantCopyInd(&copy, &value);
  if (FAILED(hr)) return hr;
  VariantClear(&tag_);
  // This plain assignment moves ownership of any string, array or object to tag_; the local copy
  // must not be cleared as well, or the content would be freed twice.
  tag_ = copy;
  return S_OK;
}

HRESULT SftpComponent::get_ProxyType(ProxyTypes* value) { return CopyValue(proxyType_, value); }
HRESULT SftpComponent::put_ProxyType(ProxyTypes value) {
  proxyType_ = value;
  return S_OK;
}

HRESULT SftpComponent::get_ProxyHostname(BSTR* value) { return CopyText(proxyHostname_, value); }
HRESULT SftpComponent::put_ProxyHostname(BSTR value) {
  proxyHostname_.Set(value);
  return S_OK;
}

HRESULT SftpComponent::get_ProxyLogin(BSTR* value) { return CopyText(proxyLogin_, value); }
HRESULT SftpComponent::put_ProxyLogin(BSTR value) {
  proxyLogin_.Set(value);
  return S_OK;
}

HRESULT SftpComponent::get_ProxyPassword(BSTR* value) { return CopyText(proxyPassword_, value); }
HRESULT SftpComponent::put_ProxyPassword(BSTR value) {
  proxyPassword_.Set(value);
  return S_OK;
}

HRESULT SftpComponent::get_ProxyPort(LONG* value) { return CopyValue(proxyPort_, value); }
HRESULT SftpComponent::put_ProxyPort(LONG value) {
  proxyPort_ = value;
  return S_OK;
}

HRESULT SftpComponent::get_Timezone(TimezonesEnum* value) { return CopyValue(timezone_, value); }
HRESULT SftpComponent::put_Timezone(TimezonesEnum value) {
  timezone_ = value;
  return S_OK;
}

HRESULT SftpComponent::get_Notification(IbvkSFTPNotify** value) {
  if (value == nullptr) return E_POINTER;
  *value = notification_;
  // The caller gets a reference of its own and has to release it.
  if (notification_ != nullptr) notification_->AddRef();
  return S_OK;
}
// The new object is referenced before the old one is released, so assigning the same object again
// cannot destroy it in between. The member already holds the new pointer when Release runs, in
// case that calls back into the component. Null detaches the notification object.
HRESULT SftpComponent::putref_Notification(IbvkSFTPNotify* value) {
  if (value != nullptr) value->AddRef();
  IbvkSFTPNotify* previous = notification_;
  notification_ = value;
  if (previous != nullptr) previous->Release();
  return S_OK;
}

HRESULT SftpComponent::get_Language(LanguageEnum* value) { return CopyValue(g_language, value); }
HRESULT SftpComponent::put_Language(LanguageEnum value) {
  g_language = value;
  return S_OK;
}

HRESULT SftpComponent::get_UseIPv6(VARIANT_BOOL* value) { return CopyBool(useIPv6_, value); }
HRESULT SftpComponent::put_UseIPv6(VARIANT_BOOL value) {
  useIPv6_ = value != 0;
  return S_OK;
}

HRESULT SftpComponent::About() {
  std::fprintf(stderr, "bvkSFTP %s\n", kVersionText);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// PrivateKey: the bytes are kept as given and read only when public-key authentication runs
// ---------------------------------------------------------------------------------------------

namespace {

// The bytes of a one-dimensional array of unsigned bytes; false for any other array.
bool ArrayBytes(SAFEARRAY* array, std::string_view& bytes) {
  VARTYPE type = VT_EMPTY;
  // The order of the tests matters: the type is looked at only after it was fetched, and the
  // single bound read below exists only when there is exactly one dimension.
  if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &type)) || type != VT_UI1) {
    return false;
  }
  // Multiplied in 64 bits, so that two 32-bit factors cannot wrap round to a small length that
  // passes the limit below.
  uint64_t length = uint64_t{array->rgsabound[0].cElements} * array->cbElements;
  if (length > ByteBuffer::kMaxCapacity) return false;
  bytes = {static_cast<const char*>(array->pvData), static_cast<size_t>(length)};
  // An empty array may have no data pointer; one with elements must have it.
  return length == 0 || array->pvData != nullptr;
}

}  // namespace

void SftpComponent::ClearPrivateKey() {
  privateKey_->Wipe();
  privateKeyIsText_ = false;
}

// The old key is wiped before the new one is stored, so no key is left if the buffer cannot be
// had. Empty input just clears the key and succeeds. The bytes must not come from privateKey_
// itself, as they would be wiped before the copy.
HRESULT SftpComponent::StorePrivateKey(std::string_view bytes, bool isText) {
  ClearPrivateKey();
  if (bytes.empty()) return S_OK;
  uint8_t* where = privateKey_->Reserve(static_cast<uint32_t>(bytes.size()));
  if (where == nullptr) return ReportError(kErrorPrivateKeyType);
  std::copy(bytes.begin(), bytes.end(), where);
  privateKeyIsText_ = isText;
  return S_OK;
}

// Sorts the value by its variant type: text and byte arrays are stored, empty forms clear the key,
// and anything else is reported as an error with the previous key kept.
HRESULT SftpComponent::put_PrivateKey(VARIANT value) {
  // Late-bound hosts may pass their variable by reference.
  const VARIANT* given = &value;
  // One level of reference is unwrapped. A reference to a further reference matches no case below
  // and is refused.
  if (given->vt == (VT_BYREF | VT_VARIANT)) {
    if (given->pvarVal == nullptr) {
      ClearPrivateKey();
      return S_OK;
    }
    given = given->pvarVal;
  }
  switch (given->vt) {
    case VT_EMPTY:
    // An omitted optional argument arrives as VT_ERROR, so leaving the key out means having none.
    // VT_UNKNOWN clears the key whatever object it carries.
    case VT_ERROR:
    case VT_UNKNOWN:
      ClearPrivateKey();
      return S_OK;
    case VT_BSTR:
    case VT_BYREF | VT_BSTR: {
      BSTR text = given->vt == VT_BSTR ? given->bstrVal
                                       : (given->pbstrVal != nullptr ? *given->pbstrVal : nullptr);
      std::string ansi = WideToAnsi(text);
      HRESULT hr = StorePrivateKey(ansi, true);
      // The converted text is a second copy of the key, which the string's destructor would free
      // without erasing. StorePrivateKey has taken its own copy by now, and the host's string is
      // left alone.
      OPENSSL_cleanse(ansi.data(), ansi.size());
      return hr;
    }
    case VT_ARRAY | VT_UI1:
    case VT_BYREF | VT_ARRAY | VT_UI1: {
      SAFEARRAY* array = given->vt == (VT_ARRAY | VT_UI1)
                             ? given->parray
                             : (given->pparray != nullptr ? *given->pparray : nullptr);
      if (array == nullptr) {
        ClearPrivateKey();
        return S_OK;
      }
      std::string_view bytes;
      // A rejected array leaves the earlier key untouched, because clearing happens only inside
      // StorePrivateKey.
      if (!ArrayBytes(array, bytes)) return ReportError(kErrorPrivateKeyType);
      return StorePrivateKey(bytes, false);
    }
    case VT_DISPATCH:
    case VT_BYREF | VT_DISPATCH: {
      IDispatch* object = given->vt == VT_DISPATCH
                              ? given->pdispVal
                              : (given->ppdispVal != nullptr ? *given->ppdispVal : nullptr);
      if (object == nullptr) {
        ClearPrivateKey();
        return S_OK;
      }
      // No key object of a companion component is known here, so no export interface can be
      // asked for: an object's key cannot be taken.
      return ReportError(kErrorPrivateKeyType);
    }
    default:
      return ReportError(kErrorPrivateKeyType);
  }
}

// Returns the key in the form it was given: text as a string, bytes as a byte array.
HRESULT SftpComponent::get_PrivateKey(VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  VariantInit(value);
  if (privateKey_->Length() == 0) {
    // No key reads as a missing argument, a form put_PrivateKey accepts as a request to clear, so
    // the value can be assigned back unchanged.
    value->vt = VT_ERROR;
    value->scode = DISP_E_PARAMNOTFOUND_SCODE;
    return S_OK;
  }
  if (privateKeyIsText_) {
    value->vt = VT_BSTR;
    value->bstrVal = AllocBstrFromAnsi(privateKey_->View());
    return value->bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, privateKey_->Length());
  if (array == nullptr) return E_OUTOFMEMORY;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    SafeArrayDestroy(array);
    return E_OUTOFMEMORY;
  }
  std::copy_n(privateKey_->Data(), privateKey_->Length(), static_cast<uint8_t*>(data));
  // The access lock has to be given back before the array is handed over, since a locked array
  // cannot be destroyed by the host.
  SafeArrayUnaccessData(array);
  // The type is set only once the array is filled, so the failure returns above leave the host an
  // empty variant with nothing to free. From here on the host owns the array.
  value->vt = VT_ARRAY | VT_UI1;
  value->parray = array;
  return S_OK;
}

}  // namespace bvk
