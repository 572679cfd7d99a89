// SftpHost: the component's side of SftpClient::Host. It hands the SFTP client the component's
// texts, state machine and events; the settings, the state and the channel reach the client
// from the component when they change.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/sftp_client.h"

namespace bvk {

// A forward declaration is enough because this header only binds a reference; the member calls are
// in the source file.
class SftpComponent;

class SftpHost : public SftpClient::Host {
 public:
  // Only binds the reference and calls nothing on the component, so a host can be built while the
  // component is still being constructed.
  explicit SftpHost(SftpComponent& component) : component_(component) {}

  TimezonesEnum TimezoneChoice() const override;
  const TimeZoneSnapshot& TimeZone() const override;

  WideText& LocalPathText() override;
  WideText& CurrentRemotePath() override;
  WideText& ListItemText() override;

  bool SetState(StatesEnum state) override;
  HRESULT CheckMethodGate() override;
  bool BeginOperation(StatesEnum state) override;
  HRESULT CompletionWait() override;
  void ClearCompletionFlags() override;
  bool CompleteOperation(int code, std::string_view text) override;
  bool AbortRequested() const override;
  void ClearAbort() override;
  std::shared_ptr<bool> AliveFlag() const override;

  HRESULT ReportError(int code) override;
  HRESULT ReportErrorText(int code, std::string_view text) override;
  std::string ErrorText(int code) const override;
  void SetLastErrorCode(int code) override;
  void SetServerError(SHORT code, std::string_view text) override;

  // Progress, or Progress64 once the total needs more than 32 bits.
  bool Progress(uint64_t position, uint64_t total) override;
  bool RaiseListItems(std::string_view fileInfo) override;
  // Attributes, or Attributes64 once the size needs more than 32 bits, with the times in the
  // Timezone setting's zone.
  bool Attributes(const SftpAttributes& attributes) override;
  bool ListedItems(const std::vector<SftpNameEntry>& entries) override;
  bool RaiseRemoteData(const VARIANT& data) override;

 protected:
  // Gives derived hosts access to the component while the reference itself stays private.
  SftpComponent& component() { return component_; }

 private:
  // Not owned. The component must outlive the host, since nearly every method goes through this
  // reference without a check. Being a reference, it cannot be pointed at another component later.
  SftpComponent& component_;
};

}  // namespace bvk
