// A key-exchange host for the fuzz targets: it sends nothing, accepts every host key and
// algorithm choice, and lets the exchange go on after NEWKEYS.
#pragma once

#include <string>

#include "base/byte_buffer.h"
#include "bvkSFTP.h"
#include "ssh/key_exchange.h"

namespace bvk::fuzz {

class QuietHost : public KeyExchange::Host {
 public:
  void SendPayload(const ByteBuffer&) override {}
  bool HostFingerprint(const std::string&, bool& accept) override {
    accept = true;
    return true;
  }
  bool CryptoInformation(const struct CryptoInformation&, bool& accept) override {
    accept = true;
    return true;
  }
  void NewKeysSent(NewKeys) override {}
  HandlerResult NewKeysReceived(bool) override { return KeyExchange::kContinue; }
};

}  // namespace bvk::fuzz
