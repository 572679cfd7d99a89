// Arbitrary server bytes into the packet decoder, in arbitrary pieces, in the plaintext phase
// and after key activation. Nothing may crash, read out of bounds or grow without bound.
//
// Input: one byte choosing the phase, one byte choosing the piece size, then the stream.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ssh/cipher_suite.h"
#include "ssh/packet_codec.h"

namespace {

struct Phase {
  const char* cipher;
  const char* mac;
  bool compression;
};

// Encrypted with a MAC (the length checks and the MAC gate); encrypted without one, so
// decrypted garbage reaches the padding checks and inflate; in the clear with zlib, so
// crafted deflate streams reach inflate directly.
constexpr Phase kPhases[] = {
    {"aes128-cbc", "hmac-sha1", false},
    {"3des-cbc", "none", true},
    {"none", "none", true},
};

void Activate(bvk::SshPacketCodec& codec, const Phase& phase) {
  static const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  auto cipher = bvk::CreateCipher(phase.cipher);
  auto mac = bvk::CreateMac(phase.mac);
  if (!cipher || !mac) __builtin_trap();
  cipher->SetIV(kKey);
  cipher->SetKey(kKey);
  mac->SetKey(kKey);
  codec.SetPendingIncomingCipher(std::move(cipher));
  codec.SetPendingIncomingMac(std::move(mac));
  codec.SetPendingIncomingCompression(phase.compression);
  codec.ActivateIncomingKeys();
}

// Reads a message the way the session's handlers do: fixed fields, strings, the rest.
void ReadFields(bvk::SshPacketCodec& codec, uint32_t payloadLength) {
  if (codec.Rest().size() != payloadLength) __builtin_trap();
  codec.GetByte();
  codec.GetUint32();
  std::string_view view;
  std::string copy;
  codec.GetStringView(view);
  codec.GetString(copy);
  volatile size_t touched = 0;
  for (char c : codec.Rest()) touched = touched + static_cast<uint8_t>(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t phaseChoice = data[0];
  const size_t piece = 1 + data[1];
  data += 2;
  size -= 2;

  bvk::SshPacketCodec codec;
  const size_t phaseCount = sizeof kPhases / sizeof kPhases[0];
  if (phaseChoice % (phaseCount + 1) != 0) {
    Activate(codec, kPhases[phaseChoice % (phaseCount + 1) - 1]);
  }
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    codec.FeedRaw(data + at, static_cast<uint32_t>(n));
    for (;;) {
      uint32_t payloadLength = 0;
      uint8_t message = codec.NextMessage(&payloadLength);
      if (message == bvk::SshPacketCodec::kNoMessage) break;
      if (message == bvk::SshPacketCodec::kInvalidInput) return 0;
      ReadFields(codec, payloadLength);
      // A NEWKEYS in the clear switches to zlib in the clear, as a key exchange would.
      if (message == bvk::SSH_MSG_NEWKEYS && !codec.EncryptionOn()) {
        Activate(codec, kPhases[2]);
      }
    }
  }
  return 0;
}
