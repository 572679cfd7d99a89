// Directory listings (OPENDIR, READDIR until the end, CLOSE) and the attribute methods (STAT or
// LSTAT, SETSTAT), with attribute times converted by the Timezone setting.
#include "sftp/method_arguments.h"
#include "sftp/sftp_client.h"
#include "sftp/sftp_packet_stream.h"
#include "sftp/sftp_protocol.h"
#include "sftp/sftp_reply.h"
#include "sftp/sftp_status.h"
#include "sftp/sftp_time.h"

namespace bvk {

using namespace sftp;

// ---------------------------------------------------------------------------------------------
// Listings
// ---------------------------------------------------------------------------------------------

HRESULT SftpClient::List(ListingKind kind, const VARIANT& path) {
  if (HRESULT hr = host_.CheckMethodGate(); FAILED(hr)) return hr;
  TakeTextArgument(path, host_.CurrentRemotePath());
  listingKind_ = kind;
  listedEntries_ = 0;
  listedNameBytes_ = 0;
  host_.ClearAbort();
  ResetTransfer();
  if (HRESULT hr = StartRequest(Executing); FAILED(hr)) return hr;
  host_.ListItemText().Clear();
  request_.OpenDir(RequestId(), host_.CurrentRemotePath().Ansi());
  operation_ = opOpenDir;
  if (!SendRequest()) return E_FAIL;
  return WaitForCompletion();
}

bool SftpClient::SendReadDir() {
  request_.ReadDir(RequestId(), transfer_.Handle());
  operation_ = opReadDir;
  return SendRequest();
}

bool SftpClient::SendClose(SftpOperation operation) {
  request_.Close(RequestId(), transfer_.Handle());
  operation_ = operation;
  return SendRequest();
}

bool SftpClient::SendOrphanClose(std::string_view handle) {
  uint32_t& id = RequestId();
  request_.Close(id, handle);
  orphanCloseIds_.push_back(id);
  ++id;  // the next request carries another id, so the two answers cannot be confused
  operation_ = opIdle;
  return SendRequest();
}

bool SftpClient::DeliverItems(const SftpNameReply& names) {
  return host_.ListedItems(names.entries);
}

bool SftpClient::WithinListingBounds(const SftpNameReply& names) {
  listedEntries_ += names.entries.size();
  for (const SftpNameEntry& entry : names.entries) {
    listedNameBytes_ += entry.fileName.size() + entry.longName.size();
  }
  return listedEntries_ <= listingBounds_.entries && listedNameBytes_ <= listingBounds_.nameBytes;
}

bool SftpClient::NamesReceived(SftpReply& reply, uint32_t status) {
  if (CurrentState() <= Connected) return true;
  // An early end closes the handle before anything reaches the host: from StateChange or Done
  // the host may start its next method, which the CLOSE must not overwrite.
  if (host_.AbortRequested()) {
    host_.ClearAbort();
    if (!SendOrphanClose(transfer_.Handle())) return false;
    if (completed_) return true;  // the CLOSE could not go out, which ended the listing
    host_.SetLastErrorCode(kSftpErrorAborted);
    if (!EnterState(Connected)) return false;
    return Complete(kSftpErrorAborted, kAbortedText);
  }
  if (reply.type == SSH_FXP_STATUS) {
    if (status == SSH_FX_EOF) return SendClose();
    // The end of a listing is an end of file; a plain OK names no entries and ends nothing.
    if (!SendOrphanClose(transfer_.Handle())) return false;
    if (completed_) return true;
    return FailWithStatus(status);
  }
  if (reply.type != SSH_FXP_NAME) {
    return EndWith(kSftpErrorInvalidResponse, kInvalidResponseToReadDir);
  }
  SftpNameReply names;
  bool whole = DecodeNameReply(reply.body, names);
  if (!CheckReplyId(names.id)) return false;
  if (!whole) return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
  if (!WithinListingBounds(names)) {
    // A server that never ends the listing: its handle is closed, and nothing of this batch
    // reaches the host.
    if (!SendOrphanClose(transfer_.Handle())) return false;
    if (completed_) return true;
    return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
  }
  if (listingKind_ == kListAttributes && !DeliverItems(names)) return false;
  if (names.entries.empty()) return SendClose();

  std::string batch = ListingText(listingKind_, names.entries);
  // Appended in place: copying the whole text for every batch would make a long listing take
  // time in the square of its length.
  host_.ListItemText().Append(AnsiToWide(batch));
  if (listingKind_ != kListAttributes && !host_.RaiseListItems(batch)) return false;
  if (CurrentState() <= Connected) return true;  // the host ended it meanwhile
  return SendReadDir();
}

// ---------------------------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------------------------

HRESULT SftpClient::GetAttributes(const VARIANT& path, bool followLinks) {
  if (HRESULT hr = host_.CheckMethodGate(); FAILED(hr)) return hr;
  TakeTextArgument(path, host_.CurrentRemotePath());
  ResetTransfer();
  // Not marked pending: a disconnection meanwhile ends it without Done.
  if (HRESULT hr = StartRequest(Executing, false); FAILED(hr)) return hr;
  host_.ListItemText().Clear();
  const uint32_t id = RequestId();
  const std::string& remote = host_.CurrentRemotePath().Ansi();
  if (followLinks) {
    request_.Stat(id, remote);
  } else {
    request_.Lstat(id, remote);
  }
  operation_ = opStat;
  if (!SendRequest()) return E_FAIL;
  return WaitForCompletion();
}

bool SftpClient::AttributesReceived(SftpReply& reply) {
  if (CurrentState() <= Connected) return true;
  if (reply.type != SSH_FXP_ATTRS) {
    return EndWith(kSftpErrorInvalidResponse, kInvalidResponseToLstat);
  }
  SftpAttrsReply attrs;
  bool whole = DecodeAttrsReply(reply.body, attrs);
  if (!CheckReplyId(attrs.id)) return false;
  if (!whole) return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
  const SftpAttributes& a = attrs.attributes;
  transfer_.attributes = a;
  host_.ListItemText().SetAnsi(AttributesText(a));
  bool alive = host_.Attributes(a);
  if (!alive) return false;
  if (CurrentState() <= Connected) return true;
  return EndWith(0, "");
}

HRESULT SftpClient::SetAttributes(const VARIANT& path, const VARIANT& sizeLo, const VARIANT* sizeHi,
                                  const VARIANT& uid, const VARIANT& gid,
                                  const VARIANT& permissions, const VARIANT& accessTime,
                                  const VARIANT& modificationTime, bool noFollow) {
  if (HRESULT hr = host_.CheckMethodGate(); FAILED(hr)) return hr;
  // A link's own attributes need lsetstat@openssh.com; without it nothing is sent.
  if (noFollow && !Profile().Offers(kLsetstatExtension, "1")) {
    return host_.ReportErrorText(kSftpErrorExtensionNotOffered,
                                 ExtensionNotOfferedText(kLsetstatExtension));
  }
  TakeTextArgument(path, host_.CurrentRemotePath());

  SftpAttributes attributes;
  if (std::optional<LONG> low = IntegerArgument(sizeLo)) {
    attributes.flags |= SSH_FILEXFER_ATTR_SIZE;
    std::optional<LONG> high = sizeHi != nullptr ? IntegerArgument(*sizeHi) : std::nullopt;
    attributes.size =
        high ? RemoteOffset(*low, *high) : static_cast<uint64_t>(static_cast<int64_t>(*low));
  }
  std::optional<LONG> owner = IntegerArgument(uid);
  std::optional<LONG> group = IntegerArgument(gid);
  if (owner || group) {
    attributes.flags |= SSH_FILEXFER_ATTR_UIDGID;
    attributes.uid = static_cast<uint32_t>(owner.value_or(0));
    attributes.gid = static_cast<uint32_t>(group.value_or(0));
  }
  if (std::optional<LONG> mode = IntegerArgument(permissions)) {
    attributes.flags |= SSH_FILEXFER_ATTR_PERMISSIONS;
    attributes.permissions = static_cast<uint32_t>(*mode);
  }
  std::optional<DATE> atime = DateArgument(accessTime);
  std::optional<DATE> mtime = DateArgument(modificationTime);
  if (atime && *atime == 0) atime.reset();
  if (mtime && *mtime == 0) mtime.reset();
  if (atime || mtime) {
    attributes.flags |= SSH_FILEXFER_ATTR_ACMODTIME;
    // A date the wire cannot carry (outside 1970 to 2106, or without a calendar form) is
    // refused rather than sent as some other time.
    for (auto [date, field] : {std::pair{atime, &attributes.atime}, {mtime, &attributes.mtime}}) {
      if (!date) continue;
      std::optional<uint32_t> seconds =
          DateToUnixTime(*date, host_.TimezoneChoice(), host_.TimeZone());
      if (!seconds) return host_.ReportError(kErrorInvalidPropertyValue);
      *field = *seconds;
    }
  }
  if (attributes.flags == 0) return host_.CompleteOperation(0, "") ? S_OK : E_FAIL;
  if (noFollow) {
    return RunExtension(ExtensionOperation::Lsetstat(host_.CurrentRemotePath().Ansi(), attributes));
  }

  ResetTransfer();
  request_.SetStat(RequestId(), host_.CurrentRemotePath().Ansi(), attributes);
  if (HRESULT hr = StartRequest(Executing); FAILED(hr)) return hr;
  operation_ = opSetStat;
  if (!SendRequest()) return E_FAIL;
  return WaitForCompletion();
}

bool SftpClient::AttributesSet(SftpReply& reply) {
  if (CurrentState() <= Connected) return true;
  if (!EnterState(Connected)) return false;
  if (reply.type == SSH_FXP_STATUS) return Complete(0, "");
  host_.SetLastErrorCode(kSftpErrorSetAttributes);
  return Complete(kSftpErrorSetAttributes, kSetAttributesFailedText);
}

}  // namespace bvk
