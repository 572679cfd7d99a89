// Feeds a proxy's bytes to the SOCKS4 and SOCKS5 handshakes. The first input byte picks the
// handshake and its credentials; the second sets how the rest is split into reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/socks.h"

namespace {

using namespace bvk;

void Run(ProxyHandshake& handshake, std::string_view input, size_t step) {
  ByteBuffer output;
  handshake.Start(output);
  while (!input.empty() && handshake.status() == ProxyHandshake::Status::kNeedMore) {
    std::string_view piece = input.substr(0, step);
    size_t consumed = 0;
    handshake.Feed(piece, consumed, output);
    if (consumed > piece.size()) __builtin_trap();
    input.remove_prefix(piece.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t step = static_cast<size_t>(data[1]) + 1;
  switch (data[0] % 3) {
    case 0: {
      Socks4Handshake socks;
      if (socks.Prepare(22, {127, 0, 0, 1}, "user")) Run(socks, input, step);
      break;
    }
    case 1: {
      Socks5Handshake socks;
      if (socks.Prepare("server.test", 22, "", "")) Run(socks, input, step);
      break;
    }
    default: {
      Socks5Handshake socks;
      if (socks.Prepare("server.test", 22, "user", "secret")) Run(socks, input, step);
      break;
    }
  }
  return 0;
}
