// Whole SFTP operations against a hostile server: the first byte picks the method and its
// settings, the rest is a sequence of replies (type, 16-bit length, body). The method runs on
// an SftpClient of its own over the component, and its requests go to an in-memory channel
// that takes them all, so each reply meets the operation where the previous ones left it: a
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
#include "bvkSFTP.h"
#include "component/component_factory.h"
#include "component/sftp_component.h"
#include "component/sftp_host.h"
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

// The component's own host, with the in-memory channel in place of a connection.
class MemoryHost final : public bvk::SftpHost {
 public:
  using SftpHost::SftpHost;
  MemoryChannel channel;
};

struct Fixture {
  bvk::SftpComponent* component = nullptr;
  IbvkSFTPCom* com = nullptr;
  MemoryHost* host = nullptr;
  bvk::SftpClient* client = nullptr;
  std::string folder;
  std::u16string localFile;
  std::u16string localTarget;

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
    localFile = bvk::AnsiToWide(file);
    localTarget = bvk::AnsiToWide(folder + "/target.bin");
    void* object = nullptr;
    bvk::CreateComponentInstance(nullptr, IID_IbvkSFTPCom, &object);
    com = static_cast<IbvkSFTPCom*>(object);
    component = static_cast<bvk::SftpComponent*>(com);
    host = new MemoryHost(*component);
    client = new bvk::SftpClient(*host, component->SftpSettingsNow());
    client->SetChannel(&host->channel);
  }
};

using bvk::host::I4;
using bvk::host::Missing;
using bvk::host::Str;

// Starts one method on the fixture's own client.
void StartMethod(Fixture& f, uint8_t choice) {
  bvk::SftpClient& c = *f.client;
  VARIANT remote = Str(u"/remote/file.bin");
  VARIANT local = Str(f.localFile);
  VARIANT target = Str(f.localTarget);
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
      c.GetFile(target, remote);
      break;
    case 7:
      c.PutFile(local, remote, false);
      break;
    case 8:
      c.GetDataAt(remote, 100, 1);
      break;
    case 9:
      c.PutFile(local, remote, true);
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
      c.GetFileAt(target, remote, 7, 1000);
      break;
    default:
      c.List(bvk::kListLongLines, remote);
      break;
  }
  VariantClear(&remote);
  VariantClear(&local);
  VariantClear(&target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size < 2 || size > 0x10000) return 0;
  bvk::SftpComponent& component = *fixture.component;
  fixture.com->put_Blocking(VARIANT_FALSE);
  fixture.com->put_TransferMode((data[0] & 0x80) ? AscII : Binary);
  fixture.com->put_Resume((data[0] & 0x40) ? VARIANT_TRUE : VARIANT_FALSE);
  fixture.host->channel.windowOpen = (data[1] & 0x01) == 0;
  fixture.host->channel.lenient = (data[1] & 0x02) != 0;
  component.SetState(Connected);
  fixture.client->UpdateSettings(component.SftpSettingsNow());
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
      reply.body.PutUint32(fixture.host->channel.lastId);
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
  component.SetState(Connected);
  fixture.client->StateChanged(Connected);
  return 0;
}
