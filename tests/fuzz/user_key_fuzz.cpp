// Feeds bytes to the private key readers as the PrivateKey property would hold them. The first
// byte picks the entry: 0 the whole dispatch (own form, OpenSSH file text, .ppk, PEM), 1 the
// decoded bytes of an OpenSSH key file. No pass phrase is given, so encrypted keys stop before
// their key derivation, whose cost the file itself sets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssh/openssh_key.h"
#include "ssh/user_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 2) {
    case 0:
      bvk::LoadUserKey(bytes, {});
      break;
    case 1:
      bvk::ReadOpenSshKeyBytes(bytes, {});
      break;
  }
  return 0;
}
