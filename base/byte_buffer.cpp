/*
 * Keeps bytes in one heap block, with unread data lying between a read offset and a write offset.
 * The Put methods funnel through Append into Reserve, which alone makes room by rewinding,
 * compacting or growing; the getters check the length before they advance the read offset.
 * Consuming moves only the offset, so old bytes stay in the block until they are overwritten or
 * wiped. Pointers and views into the block go stale once Reserve moves or replaces it.
 */
#include "base/byte_buffer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bvk {

namespace {

// Below this the C library does not use the string-move instruction.
constexpr size_t kSlowMoveMinimum = 1024;
constexpr uintptr_t kPageMask = 4095;
constexpr uintptr_t kSlowDistanceLimit = 64;

}  // namespace

void CopyBytes(void* destination, const void* source, size_t n) {
  // Unsigned wraparound plus the mask gives the offset within a page whichever block lies higher:
  // destination 0x5010 and source 0x2000 differ by 0x3010, which masks to 16 and takes the vector
  // path.
  const uintptr_t distance =
      (reinterpret_cast<uintptr_t>(destination) - reinterpret_cast<uintptr_t>(source)) & kPageMask;
#if defined(__SSE2__)
  if (n >= kSlowMoveMinimum && distance != 0 && distance < kSlowDistanceLimit) {
    auto* out = static_cast<uint8_t*>(destination);
    const auto* in = static_cast<const uint8_t*>(source);
    size_t done = 0;
    for (; done + 64 <= n; done += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 48));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + 16), b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + 32), c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + 48), d);
    }
    // Fewer than 64 bytes are left here: for n = 1100 the loop copies 1088 and this copies 12.
    std::memcpy(out + done, in + done, n - done);
    return;
  }
#endif
  (void)distance;
  // An empty source may come with a null pointer, which memcpy does not permit even for zero
  // bytes.
  if (n != 0) std::memcpy(destination, source, n);
}

ByteBuffer::ByteBuffer()
    : storage_(static_cast<uint8_t*>(std::calloc(kInitialCapacity, 1))),
      capacity_(kInitialCapacity) {
  if (storage_ == nullptr) throw std::bad_alloc();
}

ByteBuffer::~ByteBuffer() {
  // The whole capacity is wiped, not just the unread part, because consumed bytes are still in the
  // block.
  OPENSSL_cleanse(storage_, capacity_);
  std::free(storage_);
}

void ByteBuffer::Reset() { readOffset_ = writeOffset_ = 0; }

void ByteBuffer::Wipe() {
  OPENSSL_cleanse(storage_, capacity_);
  Reset();
}

void ByteBuffer::ReleaseStorage(uint32_t above) {
  // Taking the larger limit keeps a small `above` from replacing a block that already has the
  // initial size.
  if (Length() != 0 || capacity_ <= std::max(above, kInitialCapacity)) return;
  // The new block is obtained before the old one is touched, so a failed allocation leaves the
  // buffer usable.
  auto* small = static_cast<uint8_t*>(std::calloc(kInitialCapacity, 1));
  if (small == nullptr) return;  // keeping the larger block is harmless
  OPENSSL_cleanse(storage_, capacity_);
  std::free(storage_);
  storage_ = small;
  capacity_ = kInitialCapacity;
  Reset();
}

// Returns room for n bytes already counted as written, so the caller must fill all of them. On
// null the unread bytes are unchanged.
uint8_t* ByteBuffer::Reserve(uint32_t n) {
  if (n > kMaxAppend) return nullptr;
  // With nothing unread, rewinding reclaims the consumed space without moving a byte.
  if (readOffset_ == writeOffset_) readOffset_ = writeOffset_ = 0;
  // Runs at most twice: compaction or growth leaves enough room for the first test to succeed on
  // the next pass.
  for (;;) {
    // Keep one byte beyond the data free, so the byte at the write offset lies in the storage.
    if (static_cast<uint64_t>(writeOffset_) + n < capacity_) {
      uint8_t* where = storage_ + writeOffset_;
      writeOffset_ += n;
      return where;
    }
    const uint32_t live = writeOffset_ - readOffset_;
    // Compaction is preferred to growth: a queue being consumed stays small. It moves at most
    // as many bytes as are about to be added, or it is due anyway (more than half consumed).
    if (readOffset_ > 0 && static_cast<uint64_t>(live) + n < capacity_ &&
        (readOffset_ > capacity_ / 2 || live <= n)) {
      std::memmove(storage_, storage_ + readOffset_, live);
      writeOffset_ = live;
      readOffset_ = 0;
      continue;
    }
    // An empty buffer of 4096 asked for 5000 bytes grows to 4096 + 5000 + 32768 = 41864.
    uint64_t grown = static_cast<uint64_t>(std::max(capacity_, live)) + n + kGrowthSlack;
    if (grown > kMaxCapacity) return nullptr;
    // Grow into a fresh block so the old one can be wiped before it is released; only the
    // bytes not yet consumed move.
    auto* bigger = static_cast<uint8_t*>(std::calloc(grown, 1));
    if (bigger == nullptr) return nullptr;
    CopyBytes(bigger, storage_ + readOffset_, live);
    OPENSSL_cleanse(storage_, capacity_);
    std::free(storage_);
    storage_ = bigger;
    capacity_ = static_cast<uint32_t>(grown);
    readOffset_ = 0;
    writeOffset_ = live;
  }
}

// `bytes` must lie outside this buffer's own block, since Reserve may move or free that block
// before the copy.
void ByteBuffer::Append(const void* bytes, uint32_t n) {
  if (n == 0) return;
  uint8_t* where = Reserve(n);
  if (where != nullptr) CopyBytes(where, bytes, n);
}

void ByteBuffer::AppendText(const char* text) {
  Append(text, static_cast<uint32_t>(std::strlen(text)));
}

bool ByteBuffer::Read(void* destination, uint32_t n) {
  if (Length() < n) return false;
  CopyBytes(destination, storage_ + readOffset_, n);
  readOffset_ += n;
  return true;
}

bool ByteBuffer::Skip(uint32_t n) {
  if (Length() < n) return false;
  readOffset_ += n;
  return true;
}

bool ByteBuffer::DropTail(uint32_t n) {
  if (Length() < n) return false;
  writeOffset_ -= n;
  return true;
}

void ByteBuffer::PutByte(uint8_t value) { Append(&value, 1); }

void ByteBuffer::PutUint32(uint32_t value) {
  uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  Append(b, 4);
}

void ByteBuffer::PutUint64(uint64_t value) {
  PutUint32(static_cast<uint32_t>(value >> 32));
  PutUint32(static_cast<uint32_t>(value));
}

void ByteBuffer::PutString(const void* bytes, uint32_t n) {
  PutUint32(n);
  Append(bytes, n);
}

void ByteBuffer::PutText(const char* text) {
  PutString(text, static_cast<uint32_t>(std::strlen(text)));
}

// Works on the magnitude with one spare zero byte in front, which is sent only when the
// magnitude's top bit is set. So 0x80 goes out as 00 80, and the 00 keeps it from reading as
// negative.
void ByteBuffer::PutMpint(const BIGNUM* value) {
  int n = BN_num_bytes(value);
  if (n == 0) {
    PutUint32(0);
    return;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(n) + 1, 0);
  BN_bn2bin(value, bytes.data() + 1);
  bool topBitSet = (bytes[1] & 0x80) != 0;
  if (BN_is_negative(value)) {
    // Two's complement of the n + 1 bytes: invert, then add one from the least significant end.
    for (auto& b : bytes) b = static_cast<uint8_t>(~b);
    // The carry travels on only while a byte wraps to zero. For -0x1234, 00 12 34 inverts to FF ED
    // CB and becomes FF ED CC; the top bit of 12 was clear, so ED CC is sent.
    for (size_t i = bytes.size(); i-- > 0;) {
      if (++bytes[i] != 0) break;
    }
  }
  if (topBitSet) {
    PutString(bytes.data(), static_cast<uint32_t>(bytes.size()));
  } else {
    PutString(bytes.data() + 1, static_cast<uint32_t>(n));
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

uint8_t ByteBuffer::GetByte() {
  uint8_t value = 0;
  Read(&value, 1);
  return value;
}

uint32_t ByteBuffer::GetUint32() {
  uint8_t b[4];
  if (!Read(b, 4)) return 0;
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

uint64_t ByteBuffer::GetUint64() {
  // Checked for all eight bytes first; otherwise, with six left, the first GetUint32 would consume
  // four before the second failed.
  if (Length() < 8) return 0;
  uint64_t high = GetUint32();
  return (high << 32) | GetUint32();
}

bool ByteBuffer::GetStringView(std::string_view& out) {
  if (Length() < 4) return false;
  uint32_t length = GetUint32();  // the length bytes stay consumed from here on
  if (length > kMaxStringLength || Length() < length) return false;
  out = std::string_view(reinterpret_cast<const char*>(Data()), length);
  readOffset_ += length;
  return true;
}

bool ByteBuffer::GetString(std::string& out) {
  std::string_view view;
  if (!GetStringView(view)) return false;
  out.assign(view);
  return true;
}

// The top bit is not taken as a sign: 80 and 00 80 both give 128, but return 1 and 2, since
// leading zeros count in the length.
uint32_t ByteBuffer::GetMpint(BIGNUM* value) {
  std::string_view bytes;
  if (!GetStringView(bytes)) {
    BN_zero(value);
    return 0;
  }
  if (BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                static_cast<int>(bytes.size()), value) == nullptr) {
    return 0;
  }
  return static_cast<uint32_t>(bytes.size());
}

const char* ByteBuffer::GetLine() {
  if (Length() == 0) return nullptr;
  uint8_t* start = storage_ + readOffset_;
  auto* lineFeed = static_cast<uint8_t*>(std::memchr(start, '\n', Length()));
  if (lineFeed == nullptr) return nullptr;
  readOffset_ += static_cast<uint32_t>(lineFeed - start) + 1;
  // The terminating zero overwrites the line ending inside the block. "ab\r\n" consumes four bytes
  // and yields "ab"; a bare "\r\n" yields an empty text, not null.
  if (lineFeed > start && lineFeed[-1] == '\r') {
    lineFeed[-1] = 0;
  } else {
    *lineFeed = 0;
  }
  return reinterpret_cast<const char*>(start);
}

}  // namespace bvk
