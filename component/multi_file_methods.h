// MultiFileRunner: the component's side of the multi-file jobs. It starts a job for GetFiles,
// PutFiles, DeleteFiles and LoopFiles, runs the job's operations through the component's own
// methods (so a host sees the same states, properties and progress as if it had called them),
// raises LoopItem, LoopError and the job's one Done, and waits for the job in blocking mode.
//
// While a job's operation is outstanding, the component hands its end, the entries of its
// listing and the result of its path resolution here instead of to the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "bvk/loop.h"
#include "bvkSFTP.h"
#include "sftp/local_tree.h"
#include "sftp/multi_file_job.h"

namespace bvk {

class SftpComponent;

class MultiFileRunner final : public MultiFileJob::Host {
 public:
  explicit MultiFileRunner(SftpComponent& component);
  ~MultiFileRunner() override;
  MultiFileRunner(const MultiFileRunner&) = delete;
  MultiFileRunner& operator=(const MultiFileRunner&) = delete;

  // The starting methods; `local` is null for the jobs without a local side.
  HRESULT Run(MultiFileKind kind, const VARIANT* local, const VARIANT& remote,
              const VARIANT& maxLevel);

  bool Running() const { return job_ != nullptr; }
  // A method may start: no job runs, or the job itself starts it.
  bool AdmitsMethod() const { return !job_ || issuing_; }
  bool TakesCompletion() const { return job_ && job_->AwaitsOperation(); }
  bool TakesEntries() const { return job_ && job_->AwaitsEntries(); }
  bool TakesResolution() const { return job_ && job_->AwaitsResolution(); }
  // Each returns the survived flag.
  bool OperationEnded(int code, std::string_view text);
  bool EntriesListed(ISftpItems* items);
  bool PathResolved(std::string_view path);

  // MultiFileJob::Host
  MultiFileJob::StartResult StartOperation(const JobOperation& operation,
                                           MultiFileJob::Failure& failure) override;
  void ScheduleStep() override;
  bool LoopItem(std::string& local, std::string& remote, DirItemTypes type, bool& skip) override;
  bool LoopError(std::string_view local, std::string_view remote, DirItemTypes type, int& code,
                 std::string_view text) override;
  bool Finish(int code, std::string_view text) override;
  std::string ErrorText(int code) override;

 private:
  static LRESULT StepProcedure(HWND window, UINT message, WPARAM first, LPARAM second);

  SftpComponent& component_;
  SystemLocalTree localTree_;
  std::shared_ptr<MultiFileJob> job_;
  // The scheduled steps arrive on a window of the runner's own, tagged with the job they were
  // posted for, so a step left over from an earlier job moves nothing.
  HWND window_ = nullptr;
  uintptr_t serial_ = 0;
  bool issuing_ = false;  // inside StartOperation
};

}  // namespace bvk
