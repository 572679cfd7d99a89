// Raw access to one remote file: RemoteOpen keeps a handle, RemoteRead and RemoteWrite send one
// READ or WRITE each at a given offset, RemoteClose closes it. The handle is kept apart from the
// transfer block, so other methods may run between the raw calls without losing it.
#include <cstring>

#include "sftp/method_arguments.h"
#include "sftp/sftp_client.h"
#include "sftp/sftp_packet_stream.h"
#include "sftp/sftp_protocol.h"
#include "sftp/sftp_reply.h"
#include "sftp/sftp_status.h"

namespace bvk {

using namespace sftp;

namespace {

constexpr uint32_t kRawOpen = 1;  // open, no read asked for yet
constexpr uint32_t kRawString = VT_BSTR;
constexpr uint32_t kRawBytes = VT_ARRAY | VT_UI1;
// One WRITE carries what fits one request buffer.
constexpr size_t kMaxRawWrite =
    ByteBuffer::kMaxAppend - SftpRequest::kWriteOverhead - sftp::kMaxHandleLength;

uint32_t OpenFlags(LONG permission) {
  uint32_t pflags = 0;
  if (permission & PermRead) pflags |= SSH_FXF_READ;
  if (permission & PermWrite) pflags |= SSH_FXF_WRITE;
  if (permission & PermCreate) pflags |= SSH_FXF_CREAT;
  if (permission & PermTruncate) pflags |= SSH_FXF_TRUNC;
  return pflags != 0 ? pflags : SSH_FXF_READ;
}

uint32_t ResultKind(const VARIANT& type) {
  std::optional<LONG> code = IntegerArgument(type);
  if (code && (*code == VT_UI1 || *code >= VT_ARRAY)) return kRawBytes;
  return kRawString;
}

size_t ElementSize(VARTYPE element) {
  switch (element) {
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_BOOL:
      return 2;
    case VT_I4:
      return 4;
    default:
      return 0;
  }
}

void AppendLittleEndian(std::string& out, uint32_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The bytes RemoteWrite sends for `data`; 0 or the error of an unsupported kind.
int BytesOf(const VARIANT& data, std::string& out, int depth = 0) {
  const VARTYPE vt = data.vt;
  if (vt & VT_ARRAY) {
    const VARTYPE element = vt & ~(VT_ARRAY | VT_BYREF);
    SAFEARRAY* array = (vt & VT_BYREF) ? (data.pparray ? *data.pparray : nullptr) : data.parray;
    size_t size = ElementSize(element);
    if (size == 0) return kSftpErrorInvalidLocalPath;
    if (array == nullptr || array->cDims == 0 || array->pvData == nullptr) return 0;
    size_t length = static_cast<size_t>(array->rgsabound[0].cElements) * size;
    out.assign(static_cast<const char*>(array->pvData), length);
    return 0;
  }
  switch (vt) {
    case VT_UI1:
      out.assign(1, static_cast<char>(data.bVal));
      return 0;
    case VT_BOOL:
      out.assign(1, static_cast<char>(data.boolVal & 0xFF));
      return 0;
    case VT_I2:
      AppendLittleEndian(out, static_cast<uint16_t>(data.iVal), 2);
      return 0;
    case VT_I4:
      AppendLittleEndian(out, static_cast<uint32_t>(data.lVal), 4);
      return 0;
    case VT_BSTR:
      out = WideToAnsi(data.bstrVal);
      return 0;
    case VT_BYREF | VT_BSTR:
      out = data.pbstrVal != nullptr ? WideToAnsi(*data.pbstrVal) : std::string();
      return 0;
    case VT_BYREF | VT_VARIANT:
      // A variant that refers to itself must not recurse without end.
      if (data.pvarVal == nullptr || depth > 8) return kSftpErrorUnknownVariant;
      return BytesOf(*data.pvarVal, out, depth + 1);
    default:
      return kSftpErrorUnknownVariant;
  }
}

}  // namespace

HRESULT SftpClient::RemoteOpen(BSTR remoteFile, LONG permission) {
  if (HRESULT hr = host_.CheckMethodGate(); FAILED(hr)) return hr;
  if (rawAccess_ != 0) {
    // The file open before is closed on the way, in either mode: its CLOSE goes out first and
    // its answer is dropped, so this call ends with one Done, that of the OPEN.
    rawAccess_ = 0;
    std::string previous = std::move(rawHandle_);
    rawHandle_.clear();
    if (!SendOrphanClose(previous)) return E_FAIL;
    if (CurrentState() != Connected) return host_.ReportError(kErrorBusy);
  }
  host_.ClearAbort();
  writes_.ClearProgress();
  VariantClear(&rawResult_);
  if (HRESULT hr = StartRequest(AccessingRawFile, false); FAILED(hr)) return hr;
  rawAccess_ = kRawOpen;
  rawHandle_.clear();
  request_.Open(RequestId(), WideToAnsi(remoteFile), OpenFlags(permission));
  operation_ = opOpen;
  if (!SendRequest()) return E_FAIL;
  return WaitForCompletion();
}

HRESULT SftpClient::RemoteRead(uint64_t position, LONG count, const VARIANT& type,
                               VARIANT* result) {
  if (result != nullptr) VariantInit(result);
  if (HRESULT hr = host_.CheckMethodGate(); FAILED(hr)) return hr;
  if (rawAccess_ == 0) return host_.ReportError(kSftpErrorRawNotOpen);
  if (count == 0) return S_OK;
  // Only an Abort while this read is outstanding ends it; one from before does not.
  host_.ClearAbort();
  rawAccess_ = ResultKind(type);
  VariantClear(&rawResult_);
  if (HRESULT hr = StartRequest(AccessingRawFile, false); FAILED(hr)) return hr;
  rawReadAsked_ = static_cast<uint32_t>(count);
  request_.Read(RequestId(), rawHandle_, position, rawReadAsked_);
  operation_ = opRead;
  if (!SendRequest()) return E_FAIL;
  HRESULT hr = WaitForCompletion();
  if (FAILED(hr) || !settings_.blocking || result == nullptr) return hr;
  return VariantCopy(result, &rawResult_);
}

bool SftpClient::RawReadReceived(SftpReply& reply) {
  if (host_.AbortRequested()) {
    // The file is closed; the CLOSE's answer ends the call with 30037.
    rawAccess_ = 0;
    request_.Close(RequestId(), rawHandle_);
    rawHandle_.clear();
    operation_ = opClose;
    return SendRequest();
  }
  if (reply.type == SSH_FXP_DATA) {
    SftpDataReply data;
    bool whole = DecodeDataReply(reply.body, data);
    if (!CheckReplyId(data.id)) return false;
    --RequestId();
    // More than Count bytes is no answer to this READ: none of it reaches the host.
    if (!whole || data.data.size() > rawReadAsked_) {
      return EndWith(kErrorInvalidData, host_.ErrorText(kErrorInvalidData));
    }
    if (!data.data.empty()) {
      VariantClear(&rawResult_);
      if (rawAccess_ == kRawBytes) {
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(data.data.size()));
        if (array != nullptr) {
          std::memcpy(array->pvData, data.data.data(), data.data.size());
          rawResult_.vt = VT_ARRAY | VT_UI1;
          rawResult_.parray = array;
        }
      } else {
        rawResult_.vt = VT_BSTR;
        rawResult_.bstrVal = AllocBstrFromAnsi(data.data);
      }
      if (!host_.RaiseRemoteData(rawResult_)) return false;
      if (CurrentState() != AccessingRawFile) return true;
    }
  }
  return EndWith(0, "");
}

HRESULT SftpClient::RemoteWrite(const VARIANT& data, uint64_t position) {
  host_.SetLastErrorCode(0);
  std::string bytes;
  if (int error = BytesOf(data, bytes); error != 0) return host_.ReportError(error);
  if (HRESULT hr = host_.CheckMethodGate(); FAILED(hr)) return hr;
  if (rawAccess_ == 0) return host_.ReportError(kSftpErrorRawNotOpen);
  host_.ClearCompletionFlags();
  if (bytes.empty()) return S_OK;
  if (bytes.size() > kMaxRawWrite) return host_.ReportError(kErrorInvalidPropertyValue);
  if (HRESULT hr = StartRequest(AccessingRawFile, false); FAILED(hr)) return hr;
  request_.Write(RequestId(), rawHandle_, position, bytes);
  operation_ = opWrite;
  if (!SendRequest()) return E_FAIL;
  return WaitForCompletion();
}

HRESULT SftpClient::RemoteClose() {
  if (rawAccess_ == 0) return S_OK;
  // A CLOSE in the middle of another method would be taken for that method's answer.
  if (CurrentState() > Connected) return host_.ReportError(kErrorBusy);
  if (CurrentState() < Connected) {
    rawAccess_ = 0;
    rawHandle_.clear();
    return S_OK;
  }
  host_.SetLastErrorCode(0);
  rawAccess_ = 0;
  VariantClear(&rawResult_);
  if (HRESULT hr = StartRequest(AccessingRawFile, false); FAILED(hr)) return hr;
  request_.Close(RequestId(), rawHandle_);
  rawHandle_.clear();
  operation_ = opClose;
  if (!SendRequest()) return E_FAIL;
  return WaitForCompletion();
}

}  // namespace bvk
