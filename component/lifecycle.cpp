// The operation lifecycle: the state machine, Connect / Disconnect / Abort, the routines the
// connection layers report through, the inactivity timer and the blocking waits.
#include <algorithm>
#include <memory>

#include "base/byte_buffer.h"
#include "component/errors.h"
#include "component/multi_file_methods.h"
#include "component/server_connection.h"
#include "component/session_owner.h"
#include "component/sftp_component.h"
#include "platform/socket.h"
#include "sftp/sftp_client.h"

namespace bvk {
namespace {

constexpr char kBusyDisconnectedText[] = "Component was busy and got disconnected.";
constexpr char kUnrecognizedText[] = "Unrecognized Error.";
constexpr int kForeignWindowWaitMs = 100;

const char* StateTextFor(LONG state) {
  switch (state) {
    case Disconnected:
      return "Disconnected from server";
    case Connecting:
      return "Connecting to server";
    case LogonInProgress:
      return "Sending authentication data";
    case Connected:
      return "Connected to server - idle";
    case Receiving:
      return "Receiving data from server";
    case Sending:
      return "Sending data to server";
    case Executing:
      return "Executing command on server";
    case AccessingRawFile:
      return "Accessing raw remote file";
    default:
      return "Unknown state";
  }
}

bool IsMissing(const VARIANT& value) { return value.vt == VT_ERROR; }

bool IsOperationState(StatesEnum state) { return state > Connected; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

bool SftpComponent::SetState(StatesEnum state) {
  if (state == state_) return true;
  StatesEnum old = state_;
  state_ = state;
  if (sftp_) sftp_->StateChanged(state);
  return RaiseStateChange(old);
}

HRESULT SftpComponent::get_StateText(VARIANT stateArgument, BSTR* value) {
  if (value == nullptr) return E_POINTER;
  LONG state = state_;
  if (stateArgument.vt == VT_I4) {
    state = stateArgument.lVal;
  } else if (!IsMissing(stateArgument)) {
    VARIANT converted;
    VariantInit(&converted);
    if (SUCCEEDED(VariantChangeType(&converted, &stateArgument, 0, VT_I4))) {
      state = converted.lVal;
    }
    VariantClear(&converted);
  }
  *value = AllocBstrFromAnsi(StateTextFor(state));
  return S_OK;
}

HRESULT SftpComponent::CheckMethodGate() {
  if (state_ < Connected) return ReportError(kErrorNotConnected);
  if (state_ > Connected) return ReportError(kErrorBusy);
  // Inside an event that holds the connection's input (Connected, HostFingerprint, ...) a
  // blocking call would wait for an answer that is read only after the event returns, and
  // its time-out would wait too: it fails at once instead.
  if (blocking_ && !JobRunning() && connection_ && connection_->Socket().Deferring()) {
    return ReportError(kErrorCannotWait);
  }
  // While a multi-file job runs, only its own operations may start: one started by the host
  // between the job's steps would take the place of the job's next one.
  if (multiFile_ && !multiFile_->AdmitsMethod()) return ReportError(kErrorBusy);
  return S_OK;
}

bool SftpComponent::BeginOperation(StatesEnum state) {
  if (!SetState(state)) return false;
  completionFlags_ = 0;
  lastError_ = 0;
  methodPending_ = true;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Connect
// ---------------------------------------------------------------------------------------------

HRESULT SftpComponent::CheckCredentials() {
  if (login_.Empty()) return ReportError(kErrorNoCredentials);
  // A list of methods asks the host for what it needs when the server asks for it.
  if (!access_.authMethods.Empty()) return S_OK;
  bool needsPassword = authentication_ == authBoth || authentication_ == authPassword ||
                       authentication_ == authSecurID;
  if (needsPassword && password_.Empty()) return ReportError(kErrorNoCredentials);
  bool needsKey = authentication_ == authBoth || authentication_ == authPubkey;
  if (needsKey && privateKey_->Length() == 0 && !access_.HasOtherKeys()) {
    return ReportError(kErrorNoCredentials);
  }
  return S_OK;
}

void SftpComponent::TakeHostnameArgument(const VARIANT& argument) {
  // Late-bound hosts pass their variables by reference, as a string or as a variant.
  const VARIANT& hostname = argument.vt == (VT_BYREF | VT_VARIANT) && argument.pvarVal != nullptr
                                ? *argument.pvarVal
                                : argument;
  if (hostname.vt == VT_BSTR) {
    hostname_.Set(hostname.bstrVal);
  } else if (hostname.vt == (VT_BYREF | VT_BSTR) && hostname.pbstrVal != nullptr) {
    hostname_.Set(*hostname.pbstrVal);
  }
}

void SftpComponent::TakePortArgument(const VARIANT& port) {
  if (port.vt == VT_I4) {
    port_ = port.lVal;
    return;
  }
  if (IsMissing(port)) return;
  VARIANT converted;
  VariantInit(&converted);
  if (SUCCEEDED(VariantChangeType(&converted, &port, 0, VT_I4))) port_ = converted.lVal;
  VariantClear(&converted);
}

void SftpComponent::DestroyConnection() {
  if (sftp_) sftp_->SetChannel(nullptr);
  connection_.reset();
  sftpStream_.reset();
}

void SftpComponent::SftpStreamDeleter::operator()(SftpPacketStream* stream) const { delete stream; }

void SftpComponent::RestartInactivityTimer() {
  // Setting a running timer again restarts it with the new period.
  if (connection_) connection_->Socket().StartTimer(timeout_);
}

void SftpComponent::KeepAliveTimer(int seconds) {
  if (!connection_) return;
  if (seconds > 0) {
    connection_->Socket().StartTimer(seconds, kKeepAliveTimer);
  } else {
    connection_->Socket().StopTimer(kKeepAliveTimer);
  }
}

SessionSettings SftpComponent::SessionSettingsNow() const {
  SessionSettings settings;
  settings.auth.login = login_.Ansi();
  settings.auth.password = password_.Ansi();
  settings.auth.authentication = authentication_;
  settings.auth.privateKey.assign(privateKey_->View());
  settings.auth.passphrase = keyPassphrase_.Ansi();
  settings.encryption = encryption_;
  settings.compression = compression_;
  settings.bufferSize = static_cast<uint32_t>(std::max<LONG>(effectiveBufferSize_, 0));
  // Many requests in flight need a window that holds their replies.
  if (requestsInFlight_ > 1) settings.localWindow = SessionChannel::kLargeLocalWindow;
  settings.algorithmPolicy = algorithmPolicy_;
  settings.exactLists = {kexList_.Ansi(), hostKeyList_.Ansi(), cipherList_.Ansi(), macList_.Ansi()};
  access_.Apply(settings, timeout_);
  return settings;
}

HRESULT SftpComponent::Connect(VARIANT hostname, VARIANT port) {
  abort_ = false;
  if (state_ != Disconnected) return ReportError(kErrorCannotConnectNow);
  if (encryption_ == encDES || SingleDesOnly(cipherList_.Ansi())) {
    return ReportError(kErrorSingleDes);
  }
  DestroyConnection();
  if (HRESULT hr = CheckCredentials(); FAILED(hr)) return hr;
  TakeHostnameArgument(hostname);
  if (hostname_.Empty()) return ReportError(kErrorNoHostname);
  TakePortArgument(port);
  if (useIPv6_ && proxyType_ != ProxyNone) return ReportError(kErrorIPv6WithProxy);
  remoteIdentification_.Clear();
  negotiated_.Clear();
  failureDescription_.clear();
  access_.authenticationNotes.clear();

  ProxySettings proxy{proxyType_,         proxyHostname_.View(), proxyPort_,
                      proxyLogin_.View(), proxyPassword_.View(), myHostname_.View()};
  connection_ = std::make_unique<ServerConnection>(*sessionOwner_, SessionSettingsNow(), proxy);
  sftpStream_.reset(new SftpPacketStream(*sessionOwner_, connection_->Session()));
  connection_->Session().SetChannelReader(sftpStream_.get());
  if (sftp_) sftp_->SetChannel(sftpStream_.get());
  const std::string host = hostname_.Ansi();
  ConnectTarget target = ChooseConnectTarget(host, port_, proxyType_ == ProxyNone, useIPv6_);
  if (!connection_->Socket().CreateSocket(target.family)) {
    // Without a socket there is no attempt to make; report why at once.
    int error = BvkSocketLastError();
    DestroyConnection();
    return ReportError(error != 0 ? error : BVK_WSAENOTSOCK);
  }

  lastError_ = 0;
  connection_->Socket().StartTimer(timeout_);
  if (timeout_ > 0) connection_->Socket().StartTimer(timeout_, kLoginTimer);
  completionFlags_ = 0;
  serverErrorCode_ = 0;
  serverErrorText_.Clear();
  serverMessage_.Clear();
  disconnectDescription_.Clear();

  std::shared_ptr<bool> alive = alive_;
  if (!SetState(Connecting)) return E_FAIL;
  // A StateChange handler that pumped messages may have seen the attempt end already.
  if (!connection_) {
    if (lastError_ != 0) return ReportErrorKeepingText(lastError_);
    return ReportError(kErrorUnrecognized, kUnrecognizedText);
  }
  ServerConnection& connection = *connection_;
  SocketTransport& socket = connection.Socket();
  socket.SelectNotifications();
  int result = target.haveAddress
                   ? connection.ConnectAddress(reinterpret_cast<const sockaddr*>(&target.address),
                                               target.length)
                   : connection.ConnectToHost(host, port_);
  int error = result == 0 ? 0 : socket.ConnectError();
  if (result != 0 && error != kErrorWouldBlock) {
    socket.StopTimer();
    if (!SetState(Disconnected)) return E_FAIL;
    if (error == 0) error = kErrorUnrecognized;
    lastError_ = error;
    return ReportError(error);
  }
  if (!blocking_) return S_OK;
  return WaitForConnection(alive);
}

HRESULT SftpComponent::WaitForConnection(const std::shared_ptr<bool>& alive) {
  // The attempt also ends when it went back to Disconnected without a flag (a host handler
  // called Disconnect meanwhile); otherwise nothing would ever end this wait.
  while (completionFlags_ == 0) {
    if (abort_ || state_ >= Connected || lastError_ != 0 || state_ == Disconnected) break;
    WaitStep();
    if (!*alive) return E_FAIL;
  }
  bool aborted = abort_;
  if (aborted) {
    lastError_ = kErrorAbortedByUser;
    abort_ = false;
  }
  if (completionFlags_ & kCompletionConnected) return S_OK;
  if (aborted) {
    if (connection_) connection_->Socket().StopTimer();
    DestroyConnection();
  }
  if (!SetState(Disconnected)) return E_FAIL;
  // A refused host key says which key and why, as the Connected event did.
  if ((lastError_ == kErrorHostKeyVerification || lastError_ == kErrorKnownHostsWrite) &&
      !hostKeyRefusal_.empty()) {
    return ReportError(lastError_, errorText_);
  }
  if (lastError_ != 0) return ReportErrorKeepingText(lastError_);
  return ReportError(kErrorUnrecognized, kUnrecognizedText);
}

// ---------------------------------------------------------------------------------------------
// Disconnect and Abort
// ---------------------------------------------------------------------------------------------

bool SftpComponent::DeliverDisconnected() {
  if (sftp_) sftp_->ConnectionLost();
  if (methodPending_ && !CompleteOperation(kErrorBusyDisconnected, kBusyDisconnectedText)) {
    return false;
  }
  return RaiseDisconnected();
}

bool SftpComponent::CloseConnection() {
  connection_->Session().SendDisconnect();
  connection_->Socket().StopTimer();
  connection_->Socket().CloseSocket();
  if (!SetState(Disconnected)) return false;
  return DeliverDisconnected();
}

HRESULT SftpComponent::Disconnect() {
  if (state_ == Disconnected) return S_OK;
  if (!connection_) {
    state_ = Disconnected;
    if (sftp_) sftp_->StateChanged(state_);
    return S_OK;
  }
  return CloseConnection() ? S_OK : E_FAIL;
}

HRESULT SftpComponent::Abort() {
  abort_ = true;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Routines of the connection layers
// ---------------------------------------------------------------------------------------------

bool SftpComponent::ConnectionResult(int code) {
  if (code == 0) {
    if (!SetState(Connected)) return false;
    if (!RaiseConnected(0, "")) return false;
    completionFlags_ |= kCompletionConnected;
    return true;
  }
  completionFlags_ |= kCompletionFailed;
  DestroyConnection();
  const char* table = ErrorTableText(code);
  std::string text = table != nullptr ? table : "";
  if ((code == kErrorHostKeyVerification || code == kErrorKnownHostsWrite) &&
      !hostKeyRefusal_.empty()) {
    text += " " + hostKeyRefusal_;
  }
  lastError_ = code;
  errorText_ = text;
  if (!RaiseConnected(code, text)) return false;
  if (!DeliverDisconnected()) return false;
  return SetState(Disconnected);
}

bool SftpComponent::ConnectionClosed(int code) {
  if (connection_) connection_->Socket().StopTimer();
  if (code != 0) {
    completionFlags_ |= kCompletionFailed;
    lastError_ = code;
  }
  DestroyConnection();
  if (!SetState(Disconnected)) return false;
  if (!DeliverDisconnected()) return false;
  completionFlags_ |= kCompletionDisconnected;
  return true;
}

void SftpComponent::ChannelWritable() {
  completionFlags_ |= kCompletionWritable;
  if (connection_) connection_->Session().FlushOutput();
}

bool SftpComponent::CompleteOperation(int code, std::string_view text) {
  std::string recorded(text);  // `text` may be the stored error text itself
  methodPending_ = false;
  // An operation of a multi-file job moves the job on instead of ending a method.
  if (multiFile_ && multiFile_->TakesCompletion())
    return multiFile_->OperationEnded(code, recorded);
  // The whole code is kept, as the connection-failure path keeps it: a 33000 + reason code
  // cut to 16 bits would make a blocking call fail with a status that is no error status and
  // a text of no code. LastError still reads as 16 bits at the interface.
  lastError_ = code;
  errorText_ = recorded;
  return RaiseDone(code, recorded);
}

bool SftpComponent::TimerExpired() {
  if (timeout_ == 0) return true;
  completionFlags_ |= kCompletionFailed;
  lastError_ = kErrorTimeout;
  if (connection_) connection_->Socket().StopTimer();
  if (state_ == Connecting) return ConnectionResult(kErrorTimeout);
  if (state_ != Disconnected && connection_) return CloseConnection();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Waiting
// ---------------------------------------------------------------------------------------------

void SftpComponent::WaitStep() {
  if (completionFlags_ != 0) return;
  HWND window = connection_ ? connection_->Socket().Window() : nullptr;
  bool foreign = window != nullptr && BvkGetWindowThreadId(window) != BvkGetCurrentThreadId();
  BvkWaitMessage(foreign ? kForeignWindowWaitMs : BVK_INFINITE);
  // From here on the host's code may run and may even destroy this object: only the loop is
  // touched, and the caller checks whether the component survived.
  // The wait has just asked the sockets; what they report meanwhile waits for the next step.
  MSG message;
  constexpr UINT kTake = PM_REMOVE | BVK_PM_QUEUED_ONLY;
  while (BvkPeekMessage(&message, nullptr, WM_USER + 1, WM_USER + 3, kTake)) {
    BvkDispatchMessage(&message);
  }
  if (BvkPeekMessage(&message, nullptr, WM_TIMER, WM_TIMER, kTake) ||
      BvkPeekMessage(&message, nullptr, 0, 0, kTake)) {
    BvkDispatchMessage(&message);
  }
}

HRESULT SftpComponent::CompletionWait() {
  // Inside a multi-file job only the method that started it waits.
  if (!blocking_ || JobRunning()) return S_OK;
  std::shared_ptr<bool> alive = alive_;
  while (blocking_ && state_ != Connected && state_ != Disconnected) {
    while (completionFlags_ == 0 && state_ != Connected && state_ != Disconnected) {
      WaitStep();
      if (!*alive) return E_FAIL;
    }
    // A flag raised while the operation still runs (the writable bit during a download, a
    // step of an upload) ends nothing: clear it and wait on, or the loop would spin.
    if (IsOperationState(state_)) completionFlags_ = 0;
  }
  if (!blocking_ || lastError_ == 0) return S_OK;
  if (lastError_ == kSftpErrorServerStatus) {
    std::string text = errorText_;
    return ReportError(kSftpErrorServerStatus, text);
  }
  if (!failureDescription_.empty()) {
    HRESULT status = ReportError(lastError_);
    PublishErrorInfo(failureDescription_);
    return status;
  }
  return ReportError(lastError_);
}

}  // namespace bvk
