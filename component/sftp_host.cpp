#include "component/sftp_host.h"

#include "component/errors.h"
#include "component/server_connection.h"
#include "component/sftp_component.h"
#include "component/sftp_items.h"
#include "sftp/sftp_listing.h"
#include "sftp/sftp_time.h"

namespace bvk {

TimezonesEnum SftpHost::TimezoneChoice() const { return component_.TimezoneChoice(); }
const TimeZoneSnapshot& SftpHost::TimeZone() const { return component_.TimeZone(); }

// The three texts are returned as writable references, so a change made by the SFTP client lands
// in the component's own text.
WideText& SftpHost::LocalPathText() { return component_.LocalPathText(); }
WideText& SftpHost::CurrentRemotePath() { return component_.CurrentRemotePath(); }
WideText& SftpHost::ListItemText() { return component_.ListItemText(); }

bool SftpHost::SetState(StatesEnum state) { return component_.SetState(state); }
HRESULT SftpHost::CheckMethodGate() { return component_.CheckMethodGate(); }
bool SftpHost::BeginOperation(StatesEnum state) { return component_.BeginOperation(state); }
HRESULT SftpHost::CompletionWait() { return component_.CompletionWait(); }
void SftpHost::ClearCompletionFlags() { component_.ClearCompletionFlags(); }
bool SftpHost::CompleteOperation(int code, std::string_view text) {
  return component_.CompleteOperation(code, text);
}
bool SftpHost::AbortRequested() const { return component_.AbortRequested(); }
void SftpHost::ClearAbort() { component_.ClearAbort(); }
std::shared_ptr<bool> SftpHost::AliveFlag() const { return component_.AliveFlag(); }

HRESULT SftpHost::ReportError(int code) { return component_.ReportError(code); }
HRESULT SftpHost::ReportErrorText(int code, std::string_view text) {
  return component_.ReportError(code, text);
}
std::string SftpHost::ErrorText(int code) const { return ErrorReportText(code); }
void SftpHost::SetLastErrorCode(int code) { component_.SetLastErrorCode(code); }
void SftpHost::SetServerError(SHORT code, std::string_view text) {
  component_.SetServerError(code, text);
}

bool SftpHost::Progress(uint64_t position, uint64_t total) {
  if (HighHalf(total) != 0) {
    return component_.RaiseProgress64(
        static_cast<LONG>(LowHalf(position)), static_cast<LONG>(HighHalf(position)),
        static_cast<LONG>(LowHalf(total)), static_cast<LONG>(HighHalf(total)));
  }
  return component_.RaiseProgress(static_cast<LONG>(LowHalf(position)),
                                  static_cast<LONG>(LowHalf(total)));
}
bool SftpHost::RaiseListItems(std::string_view fileInfo) {
  return component_.RaiseListItems(fileInfo);
}
bool SftpHost::Attributes(const SftpAttributes& a) {
  DATE accessTime = UnixTimeToDate(a.atime, component_.TimezoneChoice(), component_.TimeZone());
  DATE modificationTime =
      UnixTimeToDate(a.mtime, component_.TimezoneChoice(), component_.TimeZone());
  if (NeedsAttributes64(a)) {
    return component_.RaiseAttributes64(
        static_cast<LONG>(LowHalf(a.size)), static_cast<LONG>(HighHalf(a.size)),
        static_cast<LONG>(a.uid), static_cast<LONG>(a.gid), static_cast<LONG>(a.permissions),
        accessTime, modificationTime);
  }
  return component_.RaiseAttributes(static_cast<LONG>(LowHalf(a.size)), static_cast<LONG>(a.uid),
                                    static_cast<LONG>(a.gid), static_cast<LONG>(a.permissions),
                                    accessTime, modificationTime);
}

bool SftpHost::ListedItems(const std::vector<SftpNameEntry>& entries) {
  SftpItems* items = nullptr;
  if (FAILED(SftpItems::Create(&items))) return true;
  for (const SftpNameEntry& entry : entries) {
    const SftpItemRecord record =
        MakeItemRecord(entry, component_.TimezoneChoice(), component_.TimeZone());
    SftpItem* item = nullptr;
    if (FAILED(SftpItem::Create(&item))) break;
    item->name = AnsiToWide(record.name);
    item->additionalName = AnsiToWide(record.additionalName);
    item->sizeLo = static_cast<LONG>(record.sizeLo);
    item->sizeHi = static_cast<LONG>(record.sizeHi);
    item->permissions = static_cast<LONG>(record.permissions);
    item->uid = static_cast<LONG>(record.uid);
    item->gid = static_cast<LONG>(record.gid);
    item->accessTime = record.accessTime;
    item->modificationTime = record.modificationTime;
    items->Append(item);
  }
  bool alive = component_.RaiseAttributesData(items);
  items->Release();  // the host keeps its own reference if it wants the batch
  return alive;
}

bool SftpHost::RaiseRemoteData(const VARIANT& data) { return component_.RaiseRemoteData(data); }

}  // namespace bvk
