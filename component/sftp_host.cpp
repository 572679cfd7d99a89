#include "component/sftp_host.h"

#include "component/errors.h"
#include "component/sftp_component.h"
#include "component/sftp_items.h"
#include "net/proxy_session.h"
#include "sftp/sftp_packet_stream.h"

namespace bvk {

SftpChannelPort* SftpHost::Channel() { return component_.SftpStream(); }

bool SftpHost::ResumeMode() const { return component_.ResumeMode(); }
TransferModesEnum SftpHost::TransferModeChoice() const { return component_.TransferModeChoice(); }
TimezonesEnum SftpHost::TimezoneChoice() const { return component_.TimezoneChoice(); }
const TimeZoneSnapshot& SftpHost::TimeZone() const { return component_.TimeZone(); }
LONG SftpHost::BufferSizeSetting() const { return component_.BufferSizeSetting(); }
LONG SftpHost::RequestsInFlightSetting() const { return component_.RequestsInFlightSetting(); }
LONG SftpHost::ReadBlockSizeSetting() const { return component_.ReadBlockSizeSetting(); }
bool SftpHost::BlockingMode() const { return component_.BlockingMode(); }

WideText& SftpHost::LocalPathText() { return component_.LocalPathText(); }
WideText& SftpHost::CurrentRemotePath() { return component_.CurrentRemotePath(); }
WideText& SftpHost::ListItemText() { return component_.ListItemText(); }

StatesEnum SftpHost::CurrentState() const { return component_.CurrentState(); }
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
std::string SftpHost::ErrorText(int code) const { return ErrorReportText(code); }
void SftpHost::SetLastErrorCode(int code) { component_.SetLastErrorCode(code); }
void SftpHost::SetServerError(SHORT code, std::string_view text) {
  component_.SetServerError(code, text);
}

bool SftpHost::RaiseProgress(LONG position, LONG total) {
  return component_.RaiseProgress(position, total);
}
bool SftpHost::RaiseProgress64(LONG positionLo, LONG positionHi, LONG totalLo, LONG totalHi) {
  return component_.RaiseProgress64(positionLo, positionHi, totalLo, totalHi);
}
bool SftpHost::RaiseListItems(std::string_view fileInfo) {
  return component_.RaiseListItems(fileInfo);
}
bool SftpHost::RaiseAttributes(LONG size, LONG uid, LONG gid, LONG permissions, DATE accessTime,
                               DATE modificationTime) {
  return component_.RaiseAttributes(size, uid, gid, permissions, accessTime, modificationTime);
}

bool SftpHost::RaiseAttributes64(LONG sizeLo, LONG sizeHi, LONG uid, LONG gid, LONG permissions,
                                 DATE accessTime, DATE modificationTime) {
  return component_.RaiseAttributes64(sizeLo, sizeHi, uid, gid, permissions, accessTime,
                                      modificationTime);
}

bool SftpHost::RaiseAttributesData(const std::vector<SftpItemRecord>& records) {
  SftpItems* items = nullptr;
  if (FAILED(SftpItems::Create(&items))) return true;
  for (const SftpItemRecord& record : records) {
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
