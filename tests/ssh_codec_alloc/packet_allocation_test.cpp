// The packet codec in its steady state makes no heap allocation per packet: it encrypts into
// its raw output, decrypts straight into its packet buffer, and its ciphers and MACs keep the
// library contexts made when their keys were set. The one exception is inside the library:
// OpenSSL 3.0 restarts an HMAC by copying its keyed digest states, and each copy allocates
// the digest's state (one for the inner and one for the outer hash). A program of its own,
// because it counts every malloc of the process by standing in for the C library's allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ssh/packet_codec.h"
#include "tests/support/case_names.h"

// Sanitizers bring an allocator of their own; counting then stays off and the test is skipped.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BVK_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define BVK_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef BVK_COUNT_ALLOCATIONS
#define BVK_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

#if BVK_COUNT_ALLOCATIONS
// The executable's definitions take precedence over the C library's for every shared library
// of the process (libcrypto, zlib, the component); they count and hand on to glibc's own.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
void free(void* block) { __libc_free(block); }
}
#endif

namespace bvk {
namespace {

// What one HMAC computation allocates inside OpenSSL 3.0 (see above); later versions reuse the
// states and allocate nothing.
constexpr uint64_t kLibraryAllocationsPerMac = 2;

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 5));
  return bytes;
}

struct Suite {
  const char* name;
  const char* cipher;
  const char* mac;
  bool compression;
};
using ::bvk::test::PrintTo;

std::unique_ptr<SshCipher> Keyed(const char* name, uint8_t seed) {
  auto cipher = CreateCipher(name);
  if (!cipher) return nullptr;
  Bytes key = Pattern(32, seed), iv = Pattern(16, seed + 1);
  cipher->SetIV(iv.data());
  if (!cipher->SetKey(key.data())) return nullptr;
  return cipher;
}

std::unique_ptr<SshMac> KeyedMac(const char* name, uint8_t seed) {
  auto mac = CreateMac(name);
  if (!mac) return nullptr;
  Bytes key = Pattern(20, seed + 2);
  if (!mac->SetKey(key.data())) return nullptr;
  return mac;
}

class PacketAllocation : public ::testing::TestWithParam<Suite> {};

TEST_P(PacketAllocation, SteadyStateAllocatesNothingPerPacket) {
  if (!BVK_COUNT_ALLOCATIONS) GTEST_SKIP() << "a sanitizer owns the allocator";
  const Suite& s = GetParam();
  SshPacketCodec sender;
  SshPacketCodec receiver;
  sender.SetPendingOutgoingCipher(Keyed(s.cipher, 1));
  sender.SetPendingOutgoingMac(KeyedMac(s.mac, 1));
  sender.SetPendingOutgoingCompression(s.compression);
  receiver.SetPendingIncomingCipher(Keyed(s.cipher, 1));
  receiver.SetPendingIncomingMac(KeyedMac(s.mac, 1));
  receiver.SetPendingIncomingCompression(s.compression);
  sender.ActivateNewKeys(6);
  receiver.ActivateNewKeys(6);
  ASSERT_EQ(sender.OutgoingCipher().Name(), s.cipher);
  ASSERT_EQ(receiver.IncomingMac().Name(), s.mac == std::string("none") ? "" : s.mac);

  const Bytes payload = Pattern(16000, 9);
  uint64_t decoded = 0;
  auto roundTrip = [&](int packets) {
    for (int i = 0; i < packets; ++i) {
      // CHANNEL_DATA-sized packets, one at a time through both sides, as the session runs.
      sender.BeginPacket(94);
      sender.OutgoingPacket().Append(payload.data(),
                                     static_cast<uint32_t>(payload.size() - (i % 64)));
      if (!sender.EncodePacket()) return false;
      ByteBuffer& raw = sender.RawOutput();
      receiver.FeedRaw(raw.Data(), raw.Length());
      raw.Skip(raw.Length());
      uint32_t length = 0;
      if (receiver.NextMessage(&length) != 94 || length != payload.size() - (i % 64)) return false;
      ++decoded;
    }
    return true;
  };
  // The buffers grow to their working size on the first packets.
  ASSERT_TRUE(roundTrip(100));
  uint64_t before = allocations.load();
  ASSERT_TRUE(roundTrip(2000));
  uint64_t during = allocations.load() - before;
  EXPECT_EQ(decoded, 2100u);
  // Each packet is authenticated twice: by the sender and by the receiver.
  bool authenticated = std::string(s.mac) != "none";
  uint64_t allowed = authenticated ? 2000 * 2 * kLibraryAllocationsPerMac : 0;
  EXPECT_LE(during, allowed) << during << " allocations for 2000 packets";
}

INSTANTIATE_TEST_SUITE_P(
    Suites, PacketAllocation,
    ::testing::Values(Suite{"Plain", "none", "none", false},
                      Suite{"Aes128WithoutMac", "aes128-cbc", "none", false},
                      Suite{"BlowfishWithoutMac", "blowfish-cbc", "none", false},
                      Suite{"Aes256ZlibWithoutMac", "aes256-cbc", "none", true},
                      Suite{"Aes128Sha1", "aes128-cbc", "hmac-sha1", false},
                      Suite{"TripleDesMd5", "3des-cbc", "hmac-md5", false},
                      Suite{"BlowfishSha1", "blowfish-cbc", "hmac-sha1", false},
                      Suite{"Cast128Md5", "cast128-cbc", "hmac-md5", false},
                      Suite{"Aes256Sha1Zlib", "aes256-cbc", "hmac-sha1", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bvk
