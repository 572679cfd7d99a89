#include "component/sftp_items.h"

#include <climits>
#include <memory>
#include <new>

#include "component/component_factory.h"
#include "component/dispatch_table.h"
#include "component/type_info.h"
#include "sftp/sftp_listing.h"
#include "sftp/sftp_time.h"

namespace bvk {
namespace {

// Gives the caller a new BSTR to free. The length is passed explicitly, so embedded null
// characters survive, and a null result can only mean that the allocation failed.
HRESULT CopyText(const std::u16string& text, BSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *value != nullptr ? S_OK : E_OUTOFMEMORY;
}

// T is deduced from both arguments, so a getter whose field type differs from its output type does
// not compile.
template <class T>
HRESULT CopyValue(T field, T* value) {
  if (value == nullptr) return E_POINTER;
  *value = field;
  return S_OK;
}

HRESULT OneTypeInfo(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 1;
  return S_OK;
}

// The dispatch references an enumerator hands out, shared by an enumerator and its clones. It
// holds one reference to each item, so enumerating survives the release of the collection.
class ItemList {
 public:
  ItemList() = default;
  ~ItemList() {
    // Each entry holds a counted dispatch pointer, and VariantClear gives that reference back.
    for (VARIANT& v : entries) VariantClear(&v);
  }
  // A copy would duplicate the raw pointers without adding references, and the two destructors
  // would then release each item twice.
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  std::vector<VARIANT> entries;
};

// Walks a fixed snapshot, so items appended to the collection later do not show up. Clones share
// the snapshot but each keeps its own position.
class ItemEnumerator final : public IEnumVARIANT {
 public:
  ItemEnumerator(std::shared_ptr<const ItemList> list, size_t position)
      : list_(std::move(list)), position_(position) {
    ModuleLock();
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IEnumVARIANT) {
      *object = static_cast<IEnumVARIANT*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Construction already counts as one reference, so this is called only for additional holders.
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) override {
    // The caller may leave out fetched only when asking for one item, because then the return code
    // alone tells whether it arrived.
    if (items == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
    const std::vector<VARIANT>& entries = list_->entries;
    ULONG delivered = 0;
    // With 3 entries left and a count of 5, the loop delivers 3, position_ moves on by 3 and the
    // result is S_FALSE.
    while (delivered < count && position_ + delivered < entries.size()) {
      // The output slots may hold garbage, and VariantCopy clears its target first, so each slot
      // must be initialised before the copy.
      VariantInit(&items[delivered]);
      HRESULT hr = VariantCopy(&items[delivered], &entries[position_ + delivered]);
      if (FAILED(hr)) {
        // A failed copy undoes the whole call: delivered items are released and position_ has not
        // moved yet, so the same range can be requested again.
        for (ULONG i = 0; i < delivered; ++i) VariantClear(&items[i]);
        if (fetched != nullptr) *fetched = 0;
        return hr;
      }
      ++delivered;
    }
    position_ += delivered;
    if (fetched != nullptr) *fetched = delivered;
    return delivered == count ? S_OK : S_FALSE;
  }

  HRESULT Skip(ULONG count) override {
    const size_t size = list_->entries.size();
    // Comparing with the remainder avoids overflow in position_ + count, and the subtraction
    // cannot wrap because position_ never exceeds size.
    if (count >= size - position_) {
      position_ = size;
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }

  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }

  HRESULT Clone(IEnumVARIANT** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = new (std::nothrow) ItemEnumerator(list_, position_);
    return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Private, so the object cannot live on the stack or be deleted from outside; Release is the way
  // to end it.
  ~ItemEnumerator() { ModuleUnlock(); }

  // Starts at 1 for the creator, which is why Clone and get__NewEnum hand out the new object
  // without AddRef.
  ULONG references_ = 1;
  std::shared_ptr<const ItemList> list_;
  // Index of the next entry to deliver, from 0 to entries.size(); the upper end means the
  // enumeration is finished.
  size_t position_;
};

using dispatch::Get;
using dispatch::Member;
using dispatch::Required;

// Serves both GetIDsOfNames and Invoke. The VT_ type in each row must match the getter's output:
// VT_BSTR for BSTR, VT_I4 for LONG and VT_DATE for DATE.
constexpr Member kItemMembers[] = {
    Get<&ISftpItem::get_Name>(u"Name", DISPID_SftpItem_Name, VT_BSTR),
    Get<&ISftpItem::get_AdditionalName>(u"AdditionalName", DISPID_SftpItem_AdditionalName, VT_BSTR),
    Get<&ISftpItem::get_SizeLo>(u"SizeLo", DISPID_SftpItem_SizeLo, VT_I4),
    Get<&ISftpItem::get_SizeHi>(u"SizeHi", DISPID_SftpItem_SizeHi, VT_I4),
    Get<&ISftpItem::get_Permissions>(u"Permissions", DISPID_SftpItem_Permissions, VT_I4),
    Get<&ISftpItem::get_AccessTime>(u"AccessTime", DISPID_SftpItem_AccessTime, VT_DATE),
    Get<&ISftpItem::get_ModificationTime>(u"ModificationTime", DISPID_SftpItem_ModificationTime,
                                          VT_DATE),
    Get<&ISftpItem::get_Uid>(u"Uid", DISPID_SftpItem_Uid, VT_I4),
    Get<&ISftpItem::get_Gid>(u"Gid", DISPID_SftpItem_Gid, VT_I4),
};

// Item is the one member with an argument; its VT_I2 index corresponds to the SHORT that get_Item
// takes.
constexpr Member kItemsMembers[] = {
    Get<&ISftpItems::get_Count>(u"Count", DISPID_SftpItems_Count, VT_I2),
    Get<&ISftpItems::get_Item>(u"Item", DISPID_SftpItems_Item, VT_DISPATCH,
                               {Required(u"Index", VT_I2)}),
    Get<&ISftpItems::get__NewEnum>(u"_NewEnum", DISPID_SftpItems_NewEnum, VT_UNKNOWN),
};

}  // namespace

dispatch::Table SftpItemMembers() { return kItemMembers; }
dispatch::Table SftpItemsMembers() { return kItemsMembers; }

// ---------------------------------------------------------------------------------------------
// SftpItem
// ---------------------------------------------------------------------------------------------

SftpItem::SftpItem() { ModuleLock(); }
SftpItem::~SftpItem() { ModuleUnlock(); }

HRESULT SftpItem::Create(SftpItem** item) {
  if (item == nullptr) return E_POINTER;
  *item = new (std::nothrow) SftpItem();
  return *item != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Splits the size into two 32-bit halves. For 5368709120 (0x140000000), sizeLo becomes 1073741824
// and sizeHi 1. A low half of 0x80000000 or more is stored as a negative LONG, so readers must
// treat it as unsigned when joining the halves.
void SftpItem::SetSize(ULONGLONG size) {
  sizeLo = static_cast<LONG>(static_cast<ULONG>(size & 0xFFFFFFFFu));
  sizeHi = static_cast<LONG>(static_cast<ULONG>(size >> 32));
}

HRESULT SftpItem::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IUnknown is answered with the ISftpItem pointer every time, since COM compares IUnknown
  // pointers to decide whether two interfaces belong to one object. ISupportErrorInfo is a
  // separate base and needs its own cast.
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ISftpItem) {
    *object = static_cast<ISftpItem*>(this);
  } else if (iid == IID_ISupportErrorInfo) {
    *object = static_cast<ISupportErrorInfo*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG SftpItem::AddRef() { return ++references_; }

ULONG SftpItem::Release() {
  // The count is kept in a local because references_ no longer exists once the object has deleted
  // itself.
  ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT SftpItem::GetTypeInfoCount(UINT* count) { return OneTypeInfo(count); }
HRESULT SftpItem::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  return DispatchTypeInfo(IID_ISftpItem, index, info);
}

HRESULT SftpItem::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  // COM reserves this parameter and requires IID_NULL; the locale is ignored, so names resolve
  // alike for each language.
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return dispatch::GetIDsOfNames(kItemMembers, names, count, ids);
}

HRESULT SftpItem::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // The table was built from ISftpItem getters, so the object is passed as exactly that interface.
  return dispatch::Invoke(kItemMembers, static_cast<ISftpItem*>(this), id, flags, params, result,
                          exception, argError);
}

HRESULT SftpItem::get_Name(BSTR* value) { return CopyText(name, value); }
HRESULT SftpItem::get_AdditionalName(BSTR* value) { return CopyText(additionalName, value); }
HRESULT SftpItem::get_SizeLo(LONG* value) { return CopyValue(sizeLo, value); }
HRESULT SftpItem::get_SizeHi(LONG* value) { return CopyValue(sizeHi, value); }
HRESULT SftpItem::get_Permissions(LONG* value) { return CopyValue(permissions, value); }
HRESULT SftpItem::get_AccessTime(DATE* value) { return CopyValue(accessTime, value); }
HRESULT SftpItem::get_ModificationTime(DATE* value) { return CopyValue(modificationTime, value); }
HRESULT SftpItem::get_Uid(LONG* value) { return CopyValue(uid, value); }
HRESULT SftpItem::get_Gid(LONG* value) { return CopyValue(gid, value); }

HRESULT SftpItem::InterfaceSupportsErrorInfo(REFIID iid) {
  return iid == IID_ISftpItem ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------------------------
// SftpItems
// ---------------------------------------------------------------------------------------------

SftpItems::SftpItems() { ModuleLock(); }

SftpItems::~SftpItems() {
  // Gives up only the collection's own references; an item that a client or an enumerator still
  // holds lives on.
  for (SftpItem* item : items_) item->Release();
  ModuleUnlock();
}

HRESULT SftpItems::Create(SftpItems** items) {
  if (items == nullptr) return E_POINTER;
  *items = new (std::nothrow) SftpItems();
  return *items != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Takes over the caller's reference instead of adding one. A caller that wants to go on using the
// item must call AddRef before the call.
HRESULT SftpItems::Append(SftpItem* item) {
  if (item == nullptr) return E_POINTER;
  try {
    items_.push_back(item);
  } catch (const std::bad_alloc&) {
    item->Release();  // the reference was handed over, and nothing else will take it
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT SftpItems::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ISftpItems) {
    *object = static_cast<ISftpItems*>(this);
  } else if (iid == IID_ISupportErrorInfo) {
    *object = static_cast<ISupportErrorInfo*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG SftpItems::AddRef() { return ++references_; }

ULONG SftpItems::Release() {
  ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT SftpItems::GetTypeInfoCount(UINT* count) { return OneTypeInfo(count); }
HRESULT SftpItems::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  return DispatchTypeInfo(IID_ISftpItems, index, info);
}

HRESULT SftpItems::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return dispatch::GetIDsOfNames(kItemsMembers, names, count, ids);
}

HRESULT SftpItems::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                          VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  return dispatch::Invoke(kItemsMembers, static_cast<ISftpItems*>(this), id, flags, params, result,
                          exception, argError);
}

// For 40000 items the result is 32767, where a plain cast would give -25536.
HRESULT SftpItems::get_Count(SHORT* value) {
  if (value == nullptr) return E_POINTER;
  // The count is 16 bits wide at the interface; a larger batch never reads as negative.
  *value = static_cast<SHORT>(items_.size() > SHRT_MAX ? SHRT_MAX : items_.size());
  return S_OK;
}

HRESULT SftpItems::get_Item(SHORT Index, ISftpItem** value) {
  // Indexes start at 0, so 3 items allow 0 to 2. The sign is tested first because a negative Index
  // would turn into a huge size_t. Items past index 32767 can be reached only through
  // get__NewEnum.
  if (Index < 0 || static_cast<size_t>(Index) >= items_.size()) return E_INVALIDARG;
  if (value == nullptr) return S_OK;
  *value = items_[static_cast<size_t>(Index)];
  (*value)->AddRef();
  return S_OK;
}

// Copies the item pointers into a new list, with a reference for each, and hands that list to an
// enumerator placed at the start.
HRESULT SftpItems::get__NewEnum(IUnknown** value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  auto list = std::shared_ptr<ItemList>(new (std::nothrow) ItemList());
  if (list == nullptr) return E_OUTOFMEMORY;
  try {
    // Reserving up front means push_back below cannot throw, so no item is left with an added
    // reference that nobody releases.
    list->entries.reserve(items_.size());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (SftpItem* item : items_) {
    VARIANT entry;
    VariantInit(&entry);
    entry.vt = VT_DISPATCH;
    entry.pdispVal = static_cast<ISftpItem*>(item);
    // The pointer was put into the VARIANT by hand, so the reference that VariantClear will later
    // release has to be added here.
    item->AddRef();
    list->entries.push_back(entry);
  }
  ItemEnumerator* enumerator = new (std::nothrow) ItemEnumerator(std::move(list), 0);
  // On this path the list is destroyed on return, which releases the references taken in the loop.
  if (enumerator == nullptr) return E_OUTOFMEMORY;
  *value = enumerator;
  return S_OK;
}

HRESULT SftpItems::InterfaceSupportsErrorInfo(REFIID iid) {
  return iid == IID_ISftpItems ? S_OK : S_FALSE;
}

// ---------------------------------------------------------------------------------------------
// Class factories' creation
// ---------------------------------------------------------------------------------------------

HRESULT CreateSftpItemInstance(IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // These objects cannot be part of an outer object, so a request for aggregation is refused
  // before anything is created.
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  SftpItem* item = nullptr;
  HRESULT hr = SftpItem::Create(&item);
  if (FAILED(hr)) return hr;
  hr = item->QueryInterface(iid, object);
  // Drops the creation reference. After a successful QueryInterface the caller's reference
  // remains; after a failed one this destroys the object, and *object is null.
  item->Release();
  return hr;
}

HRESULT CreateSftpItemsInstance(IUnknown* outer, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  SftpItems* items = nullptr;
  HRESULT hr = SftpItems::Create(&items);
  if (FAILED(hr)) return hr;
  hr = items->QueryInterface(iid, object);
  // Same exchange as for a single item: the caller ends up with the only reference, or the new
  // collection is destroyed here.
  items->Release();
  return hr;
}

SftpItemRecord MakeItemRecord(const SftpNameEntry& entry, TimezonesEnum zone,
                              const TimeZoneSnapshot& rules) {
  const SftpAttributes& attributes = entry.attributes;
  SftpItemRecord record;
  record.name = entry.fileName;
  record.additionalName = entry.longName;
  record.sizeLo = LowHalf(attributes.size);
  record.sizeHi = HighHalf(attributes.size);
  record.permissions = attributes.permissions;
  record.uid = attributes.uid;
  record.gid = attributes.gid;
  record.accessTime = UnixTimeToDate(attributes.atime, zone, rules);
  record.modificationTime = UnixTimeToDate(attributes.mtime, zone, rules);
  return record;
}

}  // namespace bvk
