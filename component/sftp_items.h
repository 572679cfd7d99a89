// Directory entries handed to the host as objects: SftpItem (one entry), SftpItems (one batch of
// entries, in the order they were added) and the IEnumVARIANT enumerator of a batch. The listing
// code creates and fills them; the host only reads them.
#pragma once

#include <string>
#include <vector>

#include "bvk/automation.h"
#include "bvkSFTP.h"
#include "platform/system.h"
#include "sftp/sftp_attributes.h"

namespace bvk {

class SftpItem final : public ISftpItem, public ISupportErrorInfo {
 public:
  // A new item with empty texts and zero numbers, holding one reference for the caller.
  static HRESULT Create(SftpItem** item);

  // The entry, set directly by the listing code before the item is delivered.
  std::u16string name;
  std::u16string additionalName;  // the server's listing line for the entry
  LONG sizeLo = 0;
  LONG sizeHi = 0;
  LONG uid = 0;
  LONG gid = 0;
  LONG permissions = 0;
  DATE accessTime = 0;
  DATE modificationTime = 0;
  void SetSize(ULONGLONG size);

  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override;
  // ISftpItem
  HRESULT get_Name(BSTR* value) override;
  HRESULT get_AdditionalName(BSTR* value) override;
  HRESULT get_SizeLo(LONG* value) override;
  HRESULT get_SizeHi(LONG* value) override;
  HRESULT get_Permissions(LONG* value) override;
  HRESULT get_AccessTime(DATE* value) override;
  HRESULT get_ModificationTime(DATE* value) override;
  HRESULT get_Uid(LONG* value) override;
  HRESULT get_Gid(LONG* value) override;
  // ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

 private:
  SftpItem();
  ~SftpItem();
  SftpItem(const SftpItem&) = delete;
  SftpItem& operator=(const SftpItem&) = delete;

  ULONG references_ = 1;
};

class SftpItems final : public ISftpItems, public ISupportErrorInfo {
 public:
  // A new empty collection holding one reference for the caller.
  static HRESULT Create(SftpItems** items);
  // Adds `item` at the end; the collection takes over the caller's reference.
  HRESULT Append(SftpItem* item);
  size_t Size() const { return items_.size(); }
  SftpItem* At(size_t index) const { return items_[index]; }

  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override;
  // ISftpItems
  HRESULT get_Count(SHORT* value) override;
  HRESULT get_Item(SHORT Index, ISftpItem** value) override;
  HRESULT get__NewEnum(IUnknown** value) override;
  // ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;

 private:
  SftpItems();
  ~SftpItems();
  SftpItems(const SftpItems&) = delete;
  SftpItems& operator=(const SftpItems&) = delete;

  ULONG references_ = 1;
  std::vector<SftpItem*> items_;  // one reference each
};

// What the module's class factories create for the type library's item class identifiers.
HRESULT CreateSftpItemInstance(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateSftpItemsInstance(IUnknown* outer, REFIID iid, void** object);

// The values of one SftpItem, from a listed entry with its times in the chosen zone. The texts are the server's bytes; the item converts them from
// the ANSI code page.
struct SftpItemRecord {
  std::string name;
  std::string additionalName;
  uint32_t sizeLo = 0;
  uint32_t sizeHi = 0;
  uint32_t permissions = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  DATE accessTime = 0;
  DATE modificationTime = 0;
};

SftpItemRecord MakeItemRecord(const SftpNameEntry& entry, TimezonesEnum zone,
                              const TimeZoneSnapshot& rules);

}  // namespace bvk
