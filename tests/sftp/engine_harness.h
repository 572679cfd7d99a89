// The SFTP client in memory: its packets go to a channel that hands them to a small server
// holding files in a map, whose answers the test feeds back one at a time, as the channel
// would. The component stays the client's host (its method gate, texts and events), seen
// through a host that counts every call the client makes into it. A test may replace any
// answer (`answer`) to play a server that misbehaves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/byte_buffer.h"
#include "bvkSFTP.h"
#include "component/component_factory.h"
#include "component/sftp_component.h"
#include "component/sftp_host.h"
#include "sftp/sftp_client.h"
#include "sftp/sftp_packet_stream.h"
#include "sftp/sftp_protocol.h"

namespace bvk::test {

// One request as the client sent it: type, id and the rest of its body.
struct SentRequest {
  uint8_t type = 0;
  uint32_t id = 0;
  ByteBuffer rest;
};

// One answer: type and body (the id first, unless a test leaves it out).
struct Answer {
  uint8_t type = 0;
  std::string body;
};

// Takes every packet the client sends, with the figures of a roomy channel.
class MemoryChannel final : public SftpChannelPort {
 public:
  bool SendSftpPacket(const ByteBuffer& packet) override {
    if (refuse) return false;
    sent.emplace_back(packet.View());
    return true;
  }
  bool RemoteWindowOpen() const override { return true; }
  uint32_t RemoteMaxPacket() const override { return 32768; }
  uint32_t LocalMaxPacket() const override { return 32768; }
  bool LenientStatus() const override { return false; }
  std::string_view ServerVersion() const override { return version; }

  std::deque<std::string> sent;  // whole packets: length, type, body
  std::string version;           // the VERSION body after its type byte
  bool refuse = false;
};

// Counts the client's calls into the component, whatever they are.
class CountingHost final : public SftpHost {
 public:
  using SftpHost::SftpHost;
  mutable uint64_t calls = 0;
  uint64_t progress = 0;
  int completions = 0;  // Done, with the code of the last one
  int doneCode = -1;

  TimezonesEnum TimezoneChoice() const override { return (++calls, SftpHost::TimezoneChoice()); }
  const TimeZoneSnapshot& TimeZone() const override { return (++calls, SftpHost::TimeZone()); }
  WideText& LocalPathText() override { return (++calls, SftpHost::LocalPathText()); }
  WideText& CurrentRemotePath() override { return (++calls, SftpHost::CurrentRemotePath()); }
  WideText& ListItemText() override { return (++calls, SftpHost::ListItemText()); }
  bool SetState(StatesEnum state) override { return (++calls, SftpHost::SetState(state)); }
  HRESULT CheckMethodGate() override { return (++calls, SftpHost::CheckMethodGate()); }
  bool BeginOperation(StatesEnum state) override {
    return (++calls, SftpHost::BeginOperation(state));
  }
  HRESULT CompletionWait() override { return (++calls, SftpHost::CompletionWait()); }
  void ClearCompletionFlags() override { (++calls, SftpHost::ClearCompletionFlags()); }
  bool CompleteOperation(int code, std::string_view text) override {
    ++completions;
    doneCode = code;
    return (++calls, SftpHost::CompleteOperation(code, text));
  }
  bool AbortRequested() const override { return (++calls, SftpHost::AbortRequested()); }
  void ClearAbort() override { (++calls, SftpHost::ClearAbort()); }
  std::shared_ptr<bool> AliveFlag() const override { return (++calls, SftpHost::AliveFlag()); }
  HRESULT ReportError(int code) override { return (++calls, SftpHost::ReportError(code)); }
  std::string ErrorText(int code) const override {
    ++calls;
    return SftpHost::ErrorText(code);
  }
  void SetLastErrorCode(int code) override { (++calls, SftpHost::SetLastErrorCode(code)); }
  void SetServerError(SHORT code, std::string_view text) override {
    (++calls, SftpHost::SetServerError(code, text));
  }
  bool Progress(uint64_t position, uint64_t total) override {
    ++progress;
    return (++calls, SftpHost::Progress(position, total));
  }
  bool RaiseListItems(std::string_view fileInfo) override {
    return (++calls, SftpHost::RaiseListItems(fileInfo));
  }
  bool Attributes(const SftpAttributes& attributes) override {
    return (++calls, SftpHost::Attributes(attributes));
  }
  bool ListedItems(const std::vector<SftpNameEntry>& entries) override {
    return (++calls, SftpHost::ListedItems(entries));
  }
  bool RaiseRemoteData(const VARIANT& data) override {
    return (++calls, SftpHost::RaiseRemoteData(data));
  }
};

// The server: files by path, handles to what they opened.
class MemoryServer {
 public:
  std::map<std::string, std::string> files;

  Answer Handle(SentRequest& request) {
    Answer a;
    switch (request.type) {
      case sftp::SSH_FXP_STAT:
      case sftp::SSH_FXP_LSTAT: {
        std::string path;
        request.rest.GetString(path);
        auto found = files.find(path);
        if (found == files.end()) return Status(request.id, sftp::SSH_FX_NO_SUCH_FILE);
        return Attrs(request.id, found->second.size());
      }
      case sftp::SSH_FXP_OPEN: {
        std::string path;
        request.rest.GetString(path);
        uint32_t pflags = request.rest.GetUint32();
        if (files.count(path) == 0) {
          if ((pflags & sftp::SSH_FXF_CREAT) == 0) {
            return Status(request.id, sftp::SSH_FX_NO_SUCH_FILE);
          }
          files[path];
        }
        if ((pflags & sftp::SSH_FXF_TRUNC) != 0) files[path].clear();
        std::string handle = "h" + std::to_string(++handles_);
        open_[handle] = path;
        ByteBuffer b;
        b.PutUint32(request.id);
        b.PutString(handle);
        return {sftp::SSH_FXP_HANDLE, std::string(b.View())};
      }
      case sftp::SSH_FXP_READ: {
        std::string handle;
        request.rest.GetString(handle);
        uint64_t offset = request.rest.GetUint64();
        uint32_t length = request.rest.GetUint32();
        const std::string& data = files[open_[handle]];
        if (offset >= data.size()) return Status(request.id, sftp::SSH_FX_EOF);
        ByteBuffer b;
        b.PutUint32(request.id);
        b.PutString(std::string_view(data).substr(offset, length));
        return {sftp::SSH_FXP_DATA, std::string(b.View())};
      }
      case sftp::SSH_FXP_WRITE: {
        std::string handle, data;
        request.rest.GetString(handle);
        uint64_t offset = request.rest.GetUint64();
        request.rest.GetString(data);
        std::string& file = files[open_[handle]];
        if (file.size() < offset + data.size()) file.resize(offset + data.size());
        file.replace(offset, data.size(), data);
        return Status(request.id, sftp::SSH_FX_OK);
      }
      case sftp::SSH_FXP_CLOSE:
        return Status(request.id, sftp::SSH_FX_OK);
      default:
        return Status(request.id, sftp::SSH_FX_OP_UNSUPPORTED);
    }
  }

  static Answer Status(uint32_t id, uint32_t code) {
    ByteBuffer b;
    b.PutUint32(id);
    b.PutUint32(code);
    b.PutString("");
    b.PutString("");
    return {sftp::SSH_FXP_STATUS, std::string(b.View())};
  }
  static Answer Attrs(uint32_t id, uint64_t size) {
    ByteBuffer b;
    b.PutUint32(id);
    b.PutUint32(sftp::SSH_FILEXFER_ATTR_SIZE | sftp::SSH_FILEXFER_ATTR_PERMISSIONS);
    b.PutUint64(size);
    b.PutUint32(0100644);
    return {sftp::SSH_FXP_ATTRS, std::string(b.View())};
  }

 private:
  std::map<std::string, std::string> open_;
  int handles_ = 0;
};

// The client under test, over the channel and the server, with the component as its host.
class EngineHarness {
 public:
  EngineHarness() {
    void* object = nullptr;
    CreateComponentInstance(nullptr, IID_IbvkSFTPCom2, &object);
    com = static_cast<IbvkSFTPCom2*>(object);
    component = static_cast<SftpComponent*>(static_cast<IbvkSFTPCom*>(com));
    com->put_Blocking(VARIANT_FALSE);
    host = std::make_unique<CountingHost>(*component);
  }
  ~EngineHarness() {
    client.reset();
    host.reset();
    com->Release();
  }
  EngineHarness(const EngineHarness&) = delete;
  EngineHarness& operator=(const EngineHarness&) = delete;

  // Makes the client with the component's settings as they are now, connected.
  SftpClient& Start() {
    component->SetState(Connected);
    client = std::make_unique<SftpClient>(*host, component->SftpSettingsNow());
    client->SetChannel(&channel);
    client->StateChanged(Connected);
    return *client;
  }

  // Answers what the client sent, one packet at a time, until it sends nothing more or
  // `most` answers have gone back; how many went back.
  int Run(int most = 100000) {
    int answered = 0;
    while (!channel.sent.empty() && answered < most) {
      std::string packet = std::move(channel.sent.front());
      channel.sent.pop_front();
      SentRequest request;
      ByteBuffer b;
      b.Append(packet);
      b.GetUint32();
      request.type = b.GetByte();
      request.id = b.GetUint32();
      request.rest.Append(b.View());
      ByteBuffer copy;
      copy.Append(request.rest.View());
      Answer a = server.Handle(request);
      if (answer) {
        SentRequest again{request.type, request.id, {}};
        again.rest.Append(copy.View());
        answer(again, a);
      }
      SftpReply reply;
      reply.type = a.type;
      reply.body.Append(a.body);
      reply.length = static_cast<uint32_t>(a.body.size() + 1);
      ++asked[request.type];
      if (a.type == 0) continue;  // dropped: the server never answers this one
      if (a.type == sftp::SSH_FXP_DATA) ++dataReplies;
      ++answered;
      client->DispatchReply(reply);
    }
    return answered;
  }

  IbvkSFTPCom2* com = nullptr;
  SftpComponent* component = nullptr;
  std::unique_ptr<CountingHost> host;
  MemoryChannel channel;
  MemoryServer server;
  std::unique_ptr<SftpClient> client;
  // Changes the server's answer to a request before it goes back (type 0: no answer).
  std::function<void(SentRequest&, Answer&)> answer;
  uint64_t dataReplies = 0;
  std::map<uint8_t, int> asked;  // requests sent, by type
};

}  // namespace bvk::test
