// Feeds a proxy's NTLM challenge text to the challenge reader, and what it reads to the
// authenticate message that answers it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base64.h"
#include "net/ntlm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace bvk;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  NtlmChallenge challenge;
  // Both as the Base64 text a header carries and as the decoded message itself.
  if (NtlmReadChallenge(input, challenge)) {
    NtlmAuthenticate(u"DOMAIN", u"ws", u"user", u"secret", challenge);
  }
  NtlmReadChallenge(Base64Encode(input), challenge);
  return 0;
}
