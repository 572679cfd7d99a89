// Answers from a hostile server to the extension operations: the first byte picks the
// operation, then each answer is a type byte, a status byte and a length-prefixed body. The
// operation must never read outside an answer, must close every handle it opened, and must
// either finish or ask for its next request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sftp/sftp_extensions.h"

namespace {

bvk::ExtensionOperation Pick(uint8_t which) {
  bvk::HashRange range{{"sha256", "md5"}, 0, 0, static_cast<uint32_t>(which & 1 ? 0 : 512)};
  bvk::ServerProfile paramiko{{{"check-file", "md5,sha1"}}, bvk::ServerSoftware::kParamiko};
  switch (which % 9) {
    case 0:
      return bvk::ExtensionOperation::StatVfs("/");
    case 1:
      return bvk::ExtensionOperation::CheckFileName("/f", range);
    case 2:
      return bvk::ExtensionOperation::CheckFile(paramiko, "/f", range);
    case 3:
      return bvk::ExtensionOperation::UsersGroups({0, 1, 2}, {3});
    case 4:
      return bvk::ExtensionOperation::ExpandPath("~/x");
    case 5:
      return bvk::ExtensionOperation::HomeDirectory("u", "/rest");
    case 6:
      return bvk::ExtensionOperation::CopyData("/a", "/b", 1, 2, 3);
    case 7:
      return bvk::ExtensionOperation::ReadLink("/l");
    default:
      return bvk::ExtensionOperation::PosixRename("/a", "/b");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0x100000) return 0;
  bvk::ExtensionOperation operation = Pick(data[0]);
  size_t at = 1;
  int requests = 0;
  while (operation.NextRequest()) {
    // Five steps at most (two opens, the request, two closes).
    if (++requests > 5) std::abort();
    if (size - at < 4) break;
    uint8_t type = data[at];
    uint32_t status = data[at + 1];
    size_t length = (size_t{data[at + 2]} << 8) | data[at + 3];
    at += 4;
    if (length > size - at) length = size - at;
    bvk::ByteBuffer body;
    body.Append(data + at, static_cast<uint32_t>(length));
    at += length;
    bool finished =
        operation.TakeReply(type, body, status) == bvk::ExtensionOperation::Progress::kFinished;
    if (finished != !operation.NextRequest().has_value()) std::abort();
    if (finished) break;
  }
  return 0;
}
