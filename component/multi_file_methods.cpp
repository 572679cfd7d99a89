// The multi-file methods and the runner that carries their jobs through the component.
#include "component/multi_file_methods.h"

#include "base/error_numbers.h"
#include "component/errors.h"
#include "component/sftp_component.h"
#include "component/sftp_items.h"
#include "platform/text.h"
#include "sftp/method_arguments.h"
#include "sftp/sftp_client.h"

namespace bvk {
namespace {

// The private message that schedules a job's next step on a later turn of the loop.
constexpr UINT kJobStepMessage = WM_USER + 4;
constexpr int kDefaultMaxLevel = 5;

// MaxLevel counts when it is a 16-bit or 32-bit integer, by value or by reference.
int MaxLevelArgument(const VARIANT& argument) {
  const VARIANT& value = Dereferenced(argument);
  switch (value.vt) {
    case VT_I2:
      return value.iVal;
    case VT_I4:
      return value.lVal;
    case VT_BYREF | VT_I2:
      return value.piVal != nullptr ? *value.piVal : kDefaultMaxLevel;
    case VT_BYREF | VT_I4:
      return value.plVal != nullptr ? *value.plVal : kDefaultMaxLevel;
    default:
      return kDefaultMaxLevel;
  }
}

// The text of a path argument, or `fallback` when it is no string.
std::string PathArgument(const VARIANT* argument, const std::string& fallback) {
  WideText text;
  if (argument == nullptr || !TakeTextArgument(*argument, text)) return fallback;
  return text.Ansi();
}

// A string argument for one of the component's methods.
class PathVariant {
 public:
  explicit PathVariant(std::string_view path) {
    VariantInit(&value_);
    value_.vt = VT_BSTR;
    value_.bstrVal = AllocBstrFromAnsi(path);
  }
  ~PathVariant() { VariantClear(&value_); }
  PathVariant(const PathVariant&) = delete;
  PathVariant& operator=(const PathVariant&) = delete;
  const VARIANT& operator*() const { return value_; }

 private:
  VARIANT value_;
};

}  // namespace

void SftpComponent::MultiFileRunnerDeleter::operator()(MultiFileRunner* runner) const {
  delete runner;
}

MultiFileRunner& SftpComponent::MultiFile() {
  if (!multiFile_) multiFile_.reset(new MultiFileRunner(*this));
  return *multiFile_;
}

bool SftpComponent::JobRunning() const { return multiFile_ && multiFile_->Running(); }

HRESULT SftpComponent::GetFiles(VARIANT localPath, VARIANT remotePath, VARIANT maxLevel) {
  return MultiFile().Run(MultiFileKind::kGet, &localPath, remotePath, maxLevel);
}
HRESULT SftpComponent::PutFiles(VARIANT localPath, VARIANT remotePath, VARIANT maxLevel) {
  return MultiFile().Run(MultiFileKind::kPut, &localPath, remotePath, maxLevel);
}
HRESULT SftpComponent::DeleteFiles(VARIANT remotePath, VARIANT maxLevel) {
  return MultiFile().Run(MultiFileKind::kDelete, nullptr, remotePath, maxLevel);
}
HRESULT SftpComponent::LoopFiles(VARIANT remotePath, VARIANT maxLevel) {
  return MultiFile().Run(MultiFileKind::kLoop, nullptr, remotePath, maxLevel);
}

// ---------------------------------------------------------------------------------------------
// Starting and waiting
// ---------------------------------------------------------------------------------------------

MultiFileRunner::MultiFileRunner(SftpComponent& component) : component_(component) {}

MultiFileRunner::~MultiFileRunner() {
  if (window_ != nullptr) BvkDestroyWindow(window_);
}

HRESULT MultiFileRunner::Run(MultiFileKind kind, const VARIANT* local, const VARIANT& remote,
                             const VARIANT& maxLevel) {
  if (HRESULT hr = component_.CheckMethodGate(); FAILED(hr)) return hr;
  // One job at a time: a job started from inside another's events would pull the walk from
  // under the step that raised them.
  if (job_) return component_.ReportError(kErrorBusy);

  MultiFileSettings settings;
  settings.kind = kind;
  settings.maxLevel = MaxLevelArgument(maxLevel);
  // PutFiles falls back on LocalPath and the current remote path; the others on nothing.
  bool put = kind == MultiFileKind::kPut;
  settings.localFolder = PathArgument(local, put ? component_.LocalPathText().Ansi() : "");
  settings.remoteFolder = PathArgument(&remote, put ? component_.CurrentRemotePath().Ansi() : "");

  if (window_ == nullptr) {
    window_ = BvkCreateWindow(&MultiFileRunner::StepProcedure, this);
    if (window_ == nullptr) return E_OUTOFMEMORY;
  }
  ++serial_;
  std::shared_ptr<MultiFileJob> job = MultiFileJob::Create(*this, localTree_, std::move(settings));
  job_ = job;
  std::shared_ptr<bool> alive = component_.AliveFlag();
  component_.SetLastErrorCode(0);
  job->Start();
  if (!*alive) return E_FAIL;
  if (!component_.BlockingMode()) return S_OK;

  // Every operation of the job ends, also when the connection goes (30027, then 30006 for each
  // that follows), so the job always ends too.
  while (job_ == job) {
    component_.ClearCompletionFlags();
    component_.WaitStep();
    if (!*alive) return E_FAIL;
  }
  int code = component_.LastErrorCode();
  if (code == 0) return S_OK;
  std::string text = component_.ErrorTextValue();
  return component_.ReportError(code, text);
}

LRESULT MultiFileRunner::StepProcedure(HWND window, UINT message, WPARAM first, LPARAM) {
  auto* runner = static_cast<MultiFileRunner*>(BvkGetWindowUserData(window));
  if (runner == nullptr || message != kJobStepMessage || first != runner->serial_) return 0;
  if (std::shared_ptr<MultiFileJob> job = runner->job_) job->Continue();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// What the component hands to the running job
// ---------------------------------------------------------------------------------------------

bool MultiFileRunner::OperationEnded(int code, std::string_view text) {
  std::shared_ptr<MultiFileJob> job = job_;
  std::shared_ptr<bool> alive = component_.AliveFlag();
  job->OperationEnded(code, text);
  return *alive;
}

bool MultiFileRunner::EntriesListed(ISftpItems* items) {
  auto* batch = static_cast<SftpItems*>(items);
  std::vector<ListedEntry> entries;
  entries.reserve(batch != nullptr ? batch->Size() : 0);
  for (size_t i = 0; batch != nullptr && i < batch->Size(); ++i) {
    const SftpItem& item = *batch->At(i);
    // The name goes back to the server's bytes: the wide form keeps every byte.
    entries.push_back({WideToAnsi(item.name), static_cast<uint32_t>(item.permissions)});
  }
  job_->EntriesListed(entries);
  return true;
}

bool MultiFileRunner::PathResolved(std::string_view path) {
  job_->PathResolved(path);
  return true;
}

// ---------------------------------------------------------------------------------------------
// MultiFileJob::Host
// ---------------------------------------------------------------------------------------------

MultiFileJob::StartResult MultiFileRunner::StartOperation(const JobOperation& operation,
                                                          MultiFileJob::Failure& failure) {
  std::shared_ptr<bool> alive = component_.AliveFlag();
  PathVariant remote(operation.remote);
  HRESULT hr = S_OK;
  issuing_ = true;
  switch (operation.kind) {
    case JobOperationKind::kListFolder:
      hr = component_.ListAttributes(*remote);
      break;
    case JobOperationKind::kDownload:
      // No link below the job's folder is followed on the way to the file.
      component_.Sftp().NextDownloadBelow(job_->LocalBase());
      hr = component_.GetFile(*PathVariant(operation.local), *remote);
      break;
    case JobOperationKind::kUpload:
      hr = component_.PutFile(*PathVariant(operation.local), *remote);
      break;
    case JobOperationKind::kMakeFolder:
      hr = component_.MakeDir(*remote);
      break;
    case JobOperationKind::kRemoveFolder:
      hr = component_.RemoveDir(*remote);
      break;
    case JobOperationKind::kRemoveFile:
      hr = component_.DeleteFile(*remote);
      break;
    case JobOperationKind::kResolvePath:
      hr = component_.RealPath(*remote);
      break;
  }
  if (!*alive) return MultiFileJob::StartResult::kGone;
  issuing_ = false;
  if (SUCCEEDED(hr)) return MultiFileJob::StartResult::kStarted;
  failure.code = component_.LastErrorCode();
  if (failure.code == 0) failure.code = kErrorUnrecognized;
  failure.text = component_.ErrorTextValue();
  return MultiFileJob::StartResult::kFailed;
}

void MultiFileRunner::ScheduleStep() { BvkPostMessage(window_, kJobStepMessage, serial_, 0); }

bool MultiFileRunner::LoopItem(std::string& local, std::string& remote, DirItemTypes type,
                               bool& skip) {
  BSTR localText = AllocBstrFromAnsi(local);
  BSTR remoteText = AllocBstrFromAnsi(remote);
  VARIANT_BOOL skipFlag = VARIANT_FALSE;
  bool alive = component_.RaiseLoopItem(&localText, &remoteText, type, &skipFlag);
  // The handler may have put strings of its own in place of these; they are ours to free.
  if (alive) {
    local = WideToAnsi(localText);
    remote = WideToAnsi(remoteText);
    skip = skipFlag != VARIANT_FALSE;
  }
  SysFreeString(localText);
  SysFreeString(remoteText);
  return alive;
}

bool MultiFileRunner::LoopError(std::string_view local, std::string_view remote, DirItemTypes type,
                                int& code, std::string_view text) {
  // The handler reads the failure in LastError too.
  component_.SetLastErrorCode(code);
  LONG reported = code;
  if (!component_.RaiseLoopError(AnsiToWide(local), AnsiToWide(remote), type, &reported, text)) {
    return false;
  }
  code = reported;
  if (code == 0) component_.SetLastErrorCode(0);
  return true;
}

bool MultiFileRunner::Finish(int code, std::string_view text) {
  // The job is gone before its Done: a handler may start the next one, and the blocking wait
  // sees that this one is over.
  job_.reset();
  std::string recorded(text);
  return component_.CompleteOperation(code, recorded);
}

std::string MultiFileRunner::ErrorText(int code) { return ErrorReportText(code); }

}  // namespace bvk
