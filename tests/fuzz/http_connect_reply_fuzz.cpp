// Feeds a web proxy's bytes to the HTTP CONNECT handshakes, with Basic credentials and with
// NTLM. The first input byte picks the handshake; the second sets how the rest is split into
// reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/http_connect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace bvk;
  if (size < 2) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t step = static_cast<size_t>(data[1]) + 1;
  HttpConnectHandshake http;
  bool prepared = data[0] % 2 == 0
                      ? http.PrepareBasic("server.test", 22, "user", "secret")
                      : http.PrepareNtlm("server.test", 22, u"DOMAIN\\user", u"secret", u"ws");
  if (!prepared) return 0;
  ByteBuffer output;
  http.Start(output);
  while (!input.empty() && http.status() == ProxyHandshake::Status::kNeedMore) {
    std::string_view piece = input.substr(0, step);
    size_t consumed = 0;
    http.Feed(piece, consumed, output);
    if (consumed > piece.size()) __builtin_trap();
    input.remove_prefix(piece.size());
    output.Reset();
  }
  return 0;
}
