// Replies from a hostile server while an SFTP method runs: the first byte picks the method and
// the state it runs in, the rest is a sequence of replies (type, 16-bit length, body). The
// component has no connection, so each request it tries to send ends the method; the replies
// then meet every handler in every operation. Nothing may crash, read out of bounds or leak.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "bvkSFTP.h"
#include "component/component_factory.h"
#include "component/sftp_component.h"
#include "platform/text.h"
#include "ssh/session_channel.h"
#include "tests/support/host_variant.h"

namespace {

struct Fixture {
  bvk::SftpComponent* component = nullptr;
  IbvkSFTPCom* com = nullptr;
  std::string folder;
  std::u16string localFile;
  std::u16string localTarget;

  Fixture() {
    char pattern[] = "/tmp/bvk-dispatch-fuzz-XXXXXX";
    folder = mkdtemp(pattern);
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
  }
};

using bvk::host::I4;
using bvk::host::Missing;
using bvk::host::Str;

// Starts one method; the state it runs in.
StatesEnum StartMethod(Fixture& f, uint8_t choice) {
  IbvkSFTPCom* c = f.com;
  VARIANT remote = Str(u"/remote/file.bin");
  VARIANT local = Str(f.localFile);
  VARIANT target = Str(f.localTarget);
  StatesEnum state = Executing;
  switch (choice % 12) {
    case 0:
      c->MakeDir(remote);
      break;
    case 1:
      c->RealPath(remote);
      break;
    case 2:
      c->ListNames(remote);
      break;
    case 3:
      c->ListAttributes(remote);
      break;
    case 4:
      c->GetAttributes(remote, VARIANT_TRUE);
      break;
    case 5:
      c->SetAttributes(remote, I4(5), I4(1), I4(2), I4(0644), Missing(), Missing());
      break;
    case 6:
      c->GetFile(target, remote);
      state = Receiving;
      break;
    case 7:
      c->PutFile(local, remote);
      state = Sending;
      break;
    case 8:
      c->GetDataAt(remote, 100, 1, -1);
      state = Receiving;
      break;
    case 9:
      c->AppendFile(local, remote);
      state = Sending;
      break;
    case 10: {
      BSTR name = SysAllocString(u"/remote/raw.bin");
      c->RemoteOpen(name, PermRead);
      SysFreeString(name);
      state = AccessingRawFile;
      break;
    }
    default:
      c->ListDir(remote);
      break;
  }
  VariantClear(&remote);
  VariantClear(&local);
  VariantClear(&target);
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size < 2 || size > 0x10000) return 0;
  bvk::SftpComponent& component = *fixture.component;
  fixture.com->put_Blocking(VARIANT_FALSE);
  fixture.com->put_TransferMode((data[0] & 0x80) ? AscII : Binary);
  fixture.com->put_Resume((data[0] & 0x40) ? VARIANT_TRUE : VARIANT_FALSE);
  component.SetState(Connected);
  StatesEnum state = StartMethod(fixture, data[0] & 0x3F);
  size_t at = 1;
  while (at + 3 <= size) {
    bvk::SftpReply reply;
    reply.type = data[at];
    size_t length = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    reply.body.Append(data + at, static_cast<uint32_t>(length));
    reply.length = static_cast<uint32_t>(length + 1);
    at += length;
    // The method has ended on its failed send; put it back in its state so the reply meets
    // the handler of the operation it left behind.
    component.SetState(state);
    component.DispatchSftpReply(reply);
  }
  component.SetState(Connected);
  return 0;
}
