// Whole SFTP operations against a hostile server: the first byte picks the method and its
// settings, the rest is a sequence of replies (type, 16-bit length, body). The method runs on
// an SftpClient of its own, with no component behind it: a small host keeps the texts and the
// state, answers the method gate and takes the events, and the requests go to an in-memory
// channel that takes them all, so each reply meets the operation where the previous ones left it: a
// download reaches its READs and CLOSE, a listing its READDIRs. A reply whose length has its
// top bit clear answers the latest request (its first four bytes become that request's id);
// with the bit set it goes as given. Nothing may crash, read out of bounds or leak.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/byte_buffer.h"
#include "base/error_numbers.h"
#include "bvkSFTP.h"
#include "platform/system.h"
#include "platform/text.h"
#include "sftp/sftp_client.h"
#include "sftp/sftp_packet_stream.h"
#include "tests/support/host_variant.h"

namespace {

// Takes every packet and remembers the id of the latest request.
class MemoryChannel final : public bvk::SftpChannelPort {
 public:
  bool SendSftpPacket(const bvk::ByteBuffer& packet) override {
    // uint32 length, byte type, uint32 id.
    if (packet.Length() >= 9) {
      const uint8_t* p = packet.Data() + 5;
      lastId = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    return true;
  }
  bool RemoteWindowOpen() const override { return windowOpen; }
  uint32_t RemoteMaxPacket() const override { return 32768; }
  uint32_t LocalMaxPacket() const override { return 32768; }
  bool LenientStatus() const override { return lenient; }

  uint32_t lastId = 0;
  bool windowOpen = true;
  bool lenient = false;
};

// The host a component would be, reduced to what the client needs: the texts its methods
// fill, the state it moves, a method gate that refuses a second method, and events that
// only count.
class BareHost final : public bvk::SftpClient::Host {
 public:
  TimezonesEnum TimezoneChoice() const override { return ZoneUTC; }  // SetAttributes' times
  const bvk::TimeZoneSnapshot& TimeZone() const override { return zone; }
  bvk::WideText& LocalPathText() override { return localPath; }
  bvk::WideText& CurrentRemotePath() override { return remotePath; }
  bvk::WideText& ListItemText() override { return listItem; }
  bool SetState(StatesEnum value) override {
    state = value;
    return true;
  }
  HRESULT CheckMethodGate() override {
    return state == Connected ? S_OK : BVK_ERROR_STATUS(bvk::kErrorBusy);
  }
  bool BeginOperation(StatesEnum value) override { return SetState(value); }
  HRESULT CompletionWait() override { return S_OK; }
  void ClearCompletionFlags() override {}
  bool CompleteOperation(int, std::string_view) override {
    ++events;
    return true;
  }
  bool AbortRequested() const override { return false; }
  void ClearAbort() override {}
  std::shared_ptr<bool> AliveFlag() const override { return alive; }
  HRESULT ReportError(int code) override { return BVK_ERROR_STATUS(code); }
  std::string ErrorText(int) const override { return "error"; }
  void SetLastErrorCode(int) override {}
  void SetServerError(SHORT, std::string_view, std::string_view) override {}
  bool Progress(uint64_t, uint64_t) override { return ++events, true; }
  bool RaiseListItems(std::string_view) override { return ++events, true; }
  bool Attributes(const bvk::SftpAttributes&) override { return ++events, true; }
  bool ListedItems(const std::vector<bvk::SftpNameEntry>&) override { return ++events, true; }
  bool RaiseRemoteData(const VARIANT&) override { return ++events, true; }

  bvk::TimeZoneSnapshot zone;
  bvk::WideText localPath, remotePath, listItem;
  StatesEnum state = Connected;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  uint64_t events = 0;
};

struct Fixture {
  BareHost host;
  MemoryChannel channel;
  bvk::SftpClient* client = nullptr;
  std::string folder;
  std::string localFile;
  std::string localTarget;

  Fixture() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/bvk-dispatch-fuzz-XXXXXX";
    folder = mkdtemp(pattern.data());
    std::string file = folder + "/source.bin";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      (void)!write(fd, "line\r\nline\r\n", 12);
      close(fd);
    }
    localFile = file;
    localTarget = folder + "/target.bin";
    client = new bvk::SftpClient(host, bvk::SftpSettings{.blocking = false});
    client->SetChannel(&channel);
  }
};

using bvk::host::I4;
using bvk::host::Missing;
using bvk::host::Str;

// Starts one method on the fixture's own client.
void StartMethod(Fixture& f, uint8_t choice) {
  bvk::SftpClient& c = *f.client;
  VARIANT remote = Str(u"/remote/file.bin");
  VARIANT missing = Missing();
  switch (choice % 14) {
    case 0:
      c.MakeDir(remote);
      break;
    case 1:
      c.RealPath(remote);
      break;
    case 2:
      c.List(bvk::kListNames, remote);
      break;
    case 3:
      c.List(bvk::kListAttributes, remote);
      break;
    case 4:
      c.GetAttributes(remote, true);
      break;
    case 5: {
      VARIANT size = I4(5), uid = I4(1), gid = I4(2), mode = I4(0644);
      c.SetAttributes(remote, size, nullptr, uid, gid, mode, missing, missing);
      break;
    }
    case 6:
      c.Download({.local = f.localTarget, .remote = "/remote/file.bin"});
      break;
    case 7:
      c.Upload({.local = f.localFile, .remote = "/remote/file.bin"});
      break;
    case 8:
      c.GetDataAt(remote, 100, 1);
      break;
    case 9:
      c.Upload({.local = f.localFile, .remote = "/remote/file.bin", .append = true});
      break;
    case 10: {
      BSTR name = SysAllocString(u"/remote/raw.bin");
      c.RemoteOpen(name, PermRead);
      SysFreeString(name);
      break;
    }
    case 11:
      c.GetData(remote);
      break;
    case 12:
      c.Download({.local = f.localTarget,
                  .remote = "/remote/file.bin",
                  .positional = true,
                  .position = 7,
                  .limit = 1000});
      break;
    default:
      c.List(bvk::kListLongLines, remote);
      break;
  }
  VariantClear(&remote);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size < 2 || size > 0x10000) return 0;
  fixture.client->UpdateSettings({.resume = (data[0] & 0x40) != 0,
                                   .textMode = (data[0] & 0x80) != 0,
                                   .blocking = false});
  fixture.channel.windowOpen = (data[1] & 0x01) == 0;
  fixture.channel.lenient = (data[1] & 0x02) != 0;
  fixture.host.state = Connected;
  fixture.client->StateChanged(Connected);
  StartMethod(fixture, data[0] & 0x3F);
  size_t at = 2;
  while (at + 3 <= size) {
    bvk::SftpReply reply;
    reply.type = data[at];
    bool asGiven = (data[at + 1] & 0x80) != 0;
    size_t length = static_cast<size_t>(data[at + 1] & 0x7F) << 8 | data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    if (!asGiven && length >= 4) {
      reply.body.PutUint32(fixture.channel.lastId);
      reply.body.Append(data + at + 4, static_cast<uint32_t>(length - 4));
    } else {
      reply.body.Append(data + at, static_cast<uint32_t>(length));
    }
    reply.length = static_cast<uint32_t>(length + 1);
    at += length;
    fixture.client->DispatchReply(reply);
  }
  // Whatever is still under way ends as a lost connection would end it.
  fixture.client->ConnectionLost();
  fixture.host.state = Connected;
  fixture.client->StateChanged(Connected);
  return 0;
}
