// Event delivery: the connection point with its sinks, and the sixteen notifications, each
// delivered either to the host's IbvkSFTPNotify (when Notification is set) or late-bound to
// every sink, never to both.
#include "component/events.h"

#include <algorithm>

#include "component/component_factory.h"
#include "component/multi_file_methods.h"
#include "component/server_connection.h"
#include "component/sftp_component.h"
#include "platform/text.h"

namespace bvk {

// ---------------------------------------------------------------------------------------------
// Connection point
// ---------------------------------------------------------------------------------------------

EventConnectionPoint::~EventConnectionPoint() { ReleaseAll(); }

// Answers for the point alone. The container's interfaces are not offered here; a client gets to
// them through GetConnectionPointContainer.
HRESULT EventConnectionPoint::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// There is no count of its own, so a client that holds only this point still keeps the container
// alive.
ULONG EventConnectionPoint::AddRef() { return container_.AddRef(); }
ULONG EventConnectionPoint::Release() { return container_.Release(); }

HRESULT EventConnectionPoint::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = DIID__IbvkSFTPComEvents;
  return S_OK;
}

HRESULT EventConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  *container = &container_;
  // The caller receives a counted pointer and has to release it.
  container_.AddRef();
  return S_OK;
}

HRESULT EventConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  // Cleared before any check, so a failed Advise leaves 0, a cookie that Unadvise refuses.
  if (cookie != nullptr) *cookie = 0;
  if (sink == nullptr || cookie == nullptr) return E_POINTER;
  IDispatch* dispatch = nullptr;
  // The event interface is tried first, then plain IDispatch, which is enough because events are
  // sent through Invoke. The reference gained by the successful query is the one the slot keeps
  // until Unadvise or ReleaseAll gives it back.
  if (FAILED(sink->QueryInterface(DIID__IbvkSFTPComEvents, reinterpret_cast<void**>(&dispatch))) ||
      dispatch == nullptr) {
    // Drops whatever the failed query left in the pointer, so the null test after the second query
    // judges that query alone.
    dispatch = nullptr;
    if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) ||
        dispatch == nullptr) {
      return CONNECT_E_CANNOTCONNECT;
    }
  }
  // The first empty slot is reused before the list grows. With slots A, empty, C the new sink
  // takes index 1 and gets cookie 2; with three full slots it is appended and gets cookie 4.
  auto empty = std::find(sinks_.begin(), sinks_.end(), nullptr);
  if (empty == sinks_.end()) {
    sinks_.push_back(dispatch);
    *cookie = static_cast<DWORD>(sinks_.size());
  } else {
    *empty = dispatch;
    *cookie = static_cast<DWORD>(empty - sinks_.begin()) + 1;
  }
  return S_OK;
}

HRESULT EventConnectionPoint::Unadvise(DWORD cookie) {
  // Zero has to be ruled out first, since cookie - 1 would wrap around and index far outside the
  // list. A null slot means the sink has already been detached.
  if (cookie == 0 || cookie > sinks_.size() || sinks_[cookie - 1] == nullptr) {
    return CONNECT_E_NOCONNECTION;
  }
  IDispatch* sink = sinks_[cookie - 1];
  // The slot is emptied before the release because that release may run host code which comes back
  // to this point. The list is not shortened, as the other sinks' cookies are their positions.
  sinks_[cookie - 1] = nullptr;
  sink->Release();
  return S_OK;
}

HRESULT EventConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (connections == nullptr) return E_POINTER;
  std::vector<CONNECTDATA> attached;
  for (size_t i = 0; i < sinks_.size(); ++i) {
    if (sinks_[i] == nullptr) continue;
    // This reference belongs to the enumerator, whose destructor gives it back, so the snapshot
    // stays usable when the sink detaches in the meantime.
    sinks_[i]->AddRef();
    // The cookie comes from the slot, not from the place in the snapshot: slots A, empty, C are
    // listed with cookies 1 and 3.
    attached.push_back({sinks_[i], static_cast<DWORD>(i + 1)});
  }
  *connections = new ConnectionEnumerator(std::move(attached));
  return S_OK;
}

void EventConnectionPoint::ReleaseAll() {
  // Detach first: a sink's release may run host code that looks at the point.
  std::vector<IDispatch*> sinks;
  // From here on the point reports no slots, and a delivery loop still running gets null from Slot
  // instead of a released sink.
  sinks.swap(sinks_);
  for (IDispatch* sink : sinks) {
    if (sink != nullptr) sink->Release();
  }
}

// ---------------------------------------------------------------------------------------------
// Enumerators
// ---------------------------------------------------------------------------------------------

ConnectionPointEnumerator::ConnectionPointEnumerator(IConnectionPoint* point, ULONG position)
    : point_(point), position_(position) {
  // Keeps the point, and through its forwarded count the container, alive as long as the
  // enumerator exists.
  point_->AddRef();
  ModuleLock();
}

ConnectionPointEnumerator::~ConnectionPointEnumerator() {
  point_->Release();
  ModuleUnlock();
}

HRESULT ConnectionPointEnumerator::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IEnumConnectionPoints) {
    *object = static_cast<IEnumConnectionPoints*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The count starts at 1 for whoever creates the object, which is why Clone hands out a new
// enumerator without another AddRef.
ULONG ConnectionPointEnumerator::AddRef() { return ++refCount_; }

ULONG ConnectionPointEnumerator::Release() {
  // Kept in a local because the member no longer exists after the delete.
  ULONG count = --refCount_;
  if (count == 0) delete this;
  return count;
}

HRESULT ConnectionPointEnumerator::Next(ULONG count, IConnectionPoint** points, ULONG* fetched) {
  // A caller asking for one item may omit fetched, since the status alone tells whether it got
  // one.
  if (points == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
  ULONG given = 0;
  if (count > 0 && position_ == 0) {
    points[0] = point_;
    point_->AddRef();
    position_ = 1;
    given = 1;
  }
  if (fetched != nullptr) *fetched = given;
  // Asking for 3 at the start gives 1 item and S_FALSE; asking for 1 gives S_OK, and the next
  // request for 1 gives S_FALSE.
  return given == count ? S_OK : S_FALSE;
}

HRESULT ConnectionPointEnumerator::Skip(ULONG count) {
  // Taken before the position moves, because the status compares the request with what was still
  // there: at the start Skip(1) succeeds, and a second Skip(1) returns S_FALSE.
  ULONG left = 1 - position_;
  position_ = std::min<ULONG>(1, position_ + count);
  return count <= left ? S_OK : S_FALSE;
}

HRESULT ConnectionPointEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}

// The copy continues from the same position, and its constructor takes its own reference to the
// point.
HRESULT ConnectionPointEnumerator::Clone(IEnumConnectionPoints** copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = new ConnectionPointEnumerator(point_, position_);
  return S_OK;
}

// Takes over the references held by the entries without adding any, so the caller must have
// counted each sink beforehand; the destructor releases them.
ConnectionEnumerator::ConnectionEnumerator(std::vector<CONNECTDATA> connections, ULONG position)
    : connections_(std::move(connections)), position_(position) {
  ModuleLock();
}

ConnectionEnumerator::~ConnectionEnumerator() {
  for (CONNECTDATA& data : connections_) data.pUnk->Release();
  ModuleUnlock();
}

HRESULT ConnectionEnumerator::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IEnumConnections) {
    *object = static_cast<IEnumConnections*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG ConnectionEnumerator::AddRef() { return ++refCount_; }

ULONG ConnectionEnumerator::Release() {
  ULONG count = --refCount_;
  if (count == 0) delete this;
  return count;
}

HRESULT ConnectionEnumerator::Next(ULONG count, CONNECTDATA* connections, ULONG* fetched) {
  if (connections == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
  ULONG given = 0;
  while (given < count && position_ < connections_.size()) {
    connections[given] = connections_[position_++];
    // The caller gets a reference of its own for each entry, separate from the one the enumerator
    // keeps until it is destroyed.
    connections[given].pUnk->AddRef();
    ++given;
  }
  if (fetched != nullptr) *fetched = given;
  // With two connections and position 1, a request for 2 delivers one entry and returns S_FALSE.
  return given == count ? S_OK : S_FALSE;
}

HRESULT ConnectionEnumerator::Skip(ULONG count) {
  // Cannot wrap below zero, because neither Next nor Skip moves the position past the size.
  size_t left = connections_.size() - position_;
  position_ = static_cast<ULONG>(std::min<size_t>(connections_.size(), position_ + size_t{count}));
  return count <= left ? S_OK : S_FALSE;
}

HRESULT ConnectionEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT ConnectionEnumerator::Clone(IEnumConnections** copy) {
  if (copy == nullptr) return E_POINTER;
  std::vector<CONNECTDATA> connections = connections_;
  // Copying the vector copies bare pointers. Without these extra references both enumerators would
  // release the same one.
  for (CONNECTDATA& data : connections) data.pUnk->AddRef();
  *copy = new ConnectionEnumerator(std::move(connections), position_);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Argument arrays
// ---------------------------------------------------------------------------------------------

EventArguments::~EventArguments() {
  // Frees the strings and releases the objects held by value. By-reference arguments are left
  // alone, since their targets belong to the raising method's caller. The reversed copies must not
  // be cleared as well, or each string would be freed twice.
  for (size_t i = 0; i < count_; ++i) VariantClear(&values_[i]);
}

// Sets only the type; the caller fills in the matching value. The array is fixed and the index is
// not checked, so an event may have at most kMaxArguments arguments; the longest here,
// Attributes64, uses seven.
VARIANT& EventArguments::Add(VARTYPE type) {
  VARIANT& value = values_[count_++];
  VariantInit(&value);
  value.vt = type;
  return value;
}

// Call it after the last Add, because the reversed array is a copy made at this moment. With three
// arguments, reversed_[0] is the third and reversed_[2] the first.
DISPPARAMS* EventArguments::Params() {
  for (size_t i = 0; i < count_; ++i) reversed_[i] = values_[count_ - 1 - i];
  params_.rgvarg = count_ > 0 ? reversed_ : nullptr;
  params_.rgdispidNamedArgs = nullptr;
  params_.cArgs = static_cast<UINT>(count_);
  params_.cNamedArgs = 0;
  return &params_;
}

namespace {

void AddShort(EventArguments& args, int value) { args.Add(VT_I2).iVal = static_cast<SHORT>(value); }
void AddLong(EventArguments& args, LONG value) { args.Add(VT_I4).lVal = value; }
void AddDouble(EventArguments& args, DATE value) { args.Add(VT_R8).dblVal = value; }
void AddText(EventArguments& args, std::string_view ansi) {
  // The new string belongs to the argument array and is freed with it, so a handler that wants to
  // keep the text must copy it.
  args.Add(VT_BSTR).bstrVal = AllocBstrFromAnsi(ansi);
}
void AddWideText(EventArguments& args, std::u16string_view text) {
  // Allocated by length, so the view needs no terminating null.
  args.Add(VT_BSTR).bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}
void AddBoolReference(EventArguments& args, VARIANT_BOOL* value) {
  // The handler writes straight into the caller's variable, which therefore has to outlive the
  // delivery.
  args.Add(VT_BYREF | VT_BOOL).pboolVal = value;
}
void AddTextReference(EventArguments& args, BSTR* value) {
  args.Add(VT_BYREF | VT_BSTR).pbstrVal = value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Delivery
// ---------------------------------------------------------------------------------------------

template <class NotifyCall>
bool SftpComponent::Deliver(DISPID id, bool deferred, EventArguments& arguments,
                            NotifyCall&& notify) {
  // The host's code may release the component; this reference keeps it whole until the
  // notification is over, and the token tells afterwards whether that was the last one.
  std::shared_ptr<bool> alive = alive_;
  AddRef();

  // Socket and timer notifications of the connection wait while the host runs, so the
  // dispatcher is never entered again from inside the host's handler. A nested notification
  // leaves the deferral to the outer one.
  ServerConnection* deferredOn = nullptr;
  if (deferred && connection_ && !connection_->Socket().Deferring()) {
    deferredOn = connection_.get();
    deferredOn->Socket().BeginDeferral();
  }

  if (notification_ != nullptr) {
    // A local copy with its own reference, since the handler may change notification_ while it
    // runs.
    IbvkSFTPNotify* target = notification_;
    target->AddRef();
    notify(target);
    target->Release();
  } else {
    // The sinks share one argument array, so what one writes through a by-reference argument is
    // seen by the next.
    DISPPARAMS* params = arguments.Params();
    // Read once: a sink appended by a handler misses this event, while one placed in a reused slot
    // further on still receives it.
    size_t slots = eventPoint_.SlotCount();
    for (size_t i = 0; i < slots; ++i) {
      IDispatch* sink = eventPoint_.Slot(i);
      if (sink == nullptr) continue;
      // A handler may detach its own sink; this reference keeps the sink alive until its Invoke
      // has returned.
      sink->AddRef();
      // The status is ignored, so a sink that fails does not keep the event from the others.
      sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, nullptr, nullptr,
                   nullptr);
      sink->Release();
    }
  }

  // The handler may have replaced or destroyed the connection object meanwhile.
  if (deferredOn != nullptr && connection_.get() == deferredOn) deferredOn->Socket().EndDeferral();
  // This may be the last reference. No member may be touched after it, which is why the result is
  // read from the local token. Callers have to stop using the component when they get false.
  Release();
  return *alive;
}

bool SftpComponent::RaiseConnected(int code, std::string_view text) {
  EventArguments args;
  AddShort(args, code);
  AddText(args, text);
  return Deliver(DISPID_EVENT_Connected, true, args, [&](IbvkSFTPNotify* target) {
    // The values are read back from the array, so the notify interface gets the same short and the
    // same string as a late-bound sink.
    target->Connected(this, args.At(0).iVal, args.At(1).bstrVal);
  });
}

bool SftpComponent::RaiseDisconnected() {
  EventArguments args;
  return Deliver(DISPID_EVENT_Disconnected, true, args,
                 [&](IbvkSFTPNotify* target) { target->Disconnected(this); });
}

// Delivered without deferral, so the connection's socket and timer notifications are not held back
// on its account while the host runs.
bool SftpComponent::RaiseStateChange(StatesEnum oldState) {
  EventArguments args;
  AddLong(args, oldState);
  return Deliver(DISPID_EVENT_StateChange, false, args,
                 [&](IbvkSFTPNotify* target) { target->StateChange(this, oldState); });
}

// The caller's initial value of accept stands unless a handler changes it, so it also decides the
// outcome when nobody listens.
bool SftpComponent::RaiseHostFingerprint(std::string_view fingerprint, VARIANT_BOOL* accept) {
  EventArguments args;
  AddText(args, fingerprint);
  AddBoolReference(args, accept);
  return Deliver(DISPID_EVENT_HostFingerprint, true, args, [&](IbvkSFTPNotify* target) {
    target->HostFingerprint(this, args.At(0).bstrVal, accept);
  });
}

bool SftpComponent::RaiseProgress(LONG position, LONG total) {
  EventArguments args;
  AddLong(args, position);
  AddLong(args, total);
  return Deliver(DISPID_EVENT_Progress, false, args,
                 [&](IbvkSFTPNotify* target) { target->Progress(this, position, total); });
}

bool SftpComponent::RaiseListItems(std::string_view fileInfo) {
  // A path a multi-file job resolves is the job's, not the host's.
  if (multiFile_ && multiFile_->TakesResolution()) return multiFile_->PathResolved(fileInfo);
  // Reached only when no job took the text; otherwise the host sees no event and the job's own
  // result has been returned.
  EventArguments args;
  AddText(args, fileInfo);
  return Deliver(DISPID_EVENT_ListItems, false, args,
                 [&](IbvkSFTPNotify* target) { target->ListItems(this, args.At(0).bstrVal); });
}

bool SftpComponent::RaiseDone(int code, std::string_view text) {
  EventArguments args;
  AddShort(args, code);
  AddText(args, text);
  return Deliver(DISPID_EVENT_Done, false, args, [&](IbvkSFTPNotify* target) {
    target->Done(this, args.At(0).iVal, args.At(1).bstrVal);
  });
}

bool SftpComponent::RaiseAttributes(LONG size, LONG uid, LONG gid, LONG permissions,
                                    DATE accessTime, DATE modificationTime) {
  EventArguments args;
  AddLong(args, size);
  AddLong(args, uid);
  AddLong(args, gid);
  AddLong(args, permissions);
  AddDouble(args, accessTime);
  AddDouble(args, modificationTime);
  return Deliver(DISPID_EVENT_Attributes, false, args, [&](IbvkSFTPNotify* target) {
    target->Attributes(this, size, uid, gid, permissions, accessTime, modificationTime);
  });
}

bool SftpComponent::RaiseCryptoInformation(std::string_view protocol, std::string_view remoteName,
                                           std::string_view serverToClientCipher,
                                           std::string_view clientToServerCipher,
                                           std::string_view keys, VARIANT_BOOL* accept) {
  EventArguments args;
  AddText(args, protocol);
  AddText(args, remoteName);
  AddText(args, serverToClientCipher);
  AddText(args, clientToServerCipher);
  AddText(args, keys);
  AddBoolReference(args, accept);
  return Deliver(DISPID_EVENT_CryptoInformation, true, args, [&](IbvkSFTPNotify* target) {
    target->CryptoInformation(this, args.At(0).bstrVal, args.At(1).bstrVal, args.At(2).bstrVal,
                              args.At(3).bstrVal, args.At(4).bstrVal, accept);
  });
}

// The 64-bit values travel as two 32-bit halves, low half before high half, in both ways of
// delivery.
bool SftpComponent::RaiseProgress64(LONG positionLo, LONG positionHi, LONG totalLo, LONG totalHi) {
  EventArguments args;
  AddLong(args, positionLo);
  AddLong(args, positionHi);
  AddLong(args, totalLo);
  AddLong(args, totalHi);
  return Deliver(DISPID_EVENT_Progress64, false, args, [&](IbvkSFTPNotify* target) {
    target->Progress64(this, positionLo, positionHi, totalLo, totalHi);
  });
}

bool SftpComponent::RaiseAttributes64(LONG sizeLo, LONG sizeHi, LONG uid, LONG gid,
                                      LONG permissions, DATE accessTime, DATE modificationTime) {
  EventArguments args;
  AddLong(args, sizeLo);
  AddLong(args, sizeHi);
  AddLong(args, uid);
  AddLong(args, gid);
  AddLong(args, permissions);
  AddDouble(args, accessTime);
  AddDouble(args, modificationTime);
  return Deliver(DISPID_EVENT_Attributes64, false, args, [&](IbvkSFTPNotify* target) {
    target->Attributes64(this, sizeLo, sizeHi, uid, gid, permissions, accessTime, modificationTime);
  });
}

bool SftpComponent::RaiseAttributesData(ISftpItems* items) {
  // The entries of a folder a multi-file job lists are sorted into its queues.
  if (multiFile_ && multiFile_->TakesEntries()) return multiFile_->EntriesListed(items);
  EventArguments args;
  VARIANT& value = args.Add(VT_DISPATCH);
  value.pdispVal = items;
  // Balances the release that clearing the argument performs, so the caller's own reference is
  // left as it was. A null list is passed on as a null object.
  if (items != nullptr) items->AddRef();
  return Deliver(DISPID_EVENT_AttributesData, true, args,
                 [&](IbvkSFTPNotify* target) { target->AttributesData(this, items); });
}

// The response is the caller's string variable: the array holds only its address and does not free
// what the handler puts there.
bool SftpComponent::RaiseLoginChallenge(std::string_view challenge, BSTR* response) {
  EventArguments args;
  AddText(args, challenge);
  AddTextReference(args, response);
  return Deliver(DISPID_EVENT_LoginChallenge, true, args, [&](IbvkSFTPNotify* target) {
    target->LoginChallenge(this, args.At(0).bstrVal, response);
  });
}

// Both names and the skip flag go by reference, so the handler can change them for the caller;
// only the item type is passed by value.
bool SftpComponent::RaiseLoopItem(BSTR* localFile, BSTR* remoteFile, DirItemTypes itemType,
                                  VARIANT_BOOL* skip) {
  EventArguments args;
  AddTextReference(args, localFile);
  AddTextReference(args, remoteFile);
  AddLong(args, itemType);
  AddBoolReference(args, skip);
  return Deliver(DISPID_EVENT_LoopItem, true, args, [&](IbvkSFTPNotify* target) {
    target->LoopItem(this, localFile, remoteFile, itemType, skip);
  });
}

bool SftpComponent::RaiseLoopError(std::u16string_view localFile, std::u16string_view remoteFile,
                                   DirItemTypes itemType, LONG* errorCode,
                                   std::string_view errorText) {
  EventArguments args;
  AddWideText(args, localFile);
  AddWideText(args, remoteFile);
  AddLong(args, itemType);
  // The only argument of this event the handler can change; the names and the text are copies.
  args.Add(VT_BYREF | VT_I4).plVal = errorCode;
  AddText(args, errorText);
  return Deliver(DISPID_EVENT_LoopError, true, args, [&](IbvkSFTPNotify* target) {
    target->LoopError(this, args.At(0).bstrVal, args.At(1).bstrVal, itemType, errorCode,
                      args.At(4).bstrVal);
  });
}

bool SftpComponent::RaiseRemoteData(const VARIANT& data) {
  EventArguments args;
  // Starts as a valid empty variant because VariantCopy clears its destination before it copies.
  VARIANT& value = args.Add(VT_EMPTY);
  if (FAILED(VariantCopy(&value, &data))) {
    // When the copy fails the event is still raised, with an error value in place of the data, so
    // the handler can tell this from an empty result.
    VariantInit(&value);
    value.vt = VT_ERROR;
    value.scode = E_OUTOFMEMORY;
  }
  return Deliver(DISPID_EVENT_RemoteData, true, args,
                 [&](IbvkSFTPNotify* target) { target->RemoteData(this, args.At(0)); });
}

}  // namespace bvk
