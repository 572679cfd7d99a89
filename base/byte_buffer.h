// ByteBuffer: the one container for bytes that travel on the wire or are assembled for
// hashing, signing and file transfer. A growable block with a read offset and a write offset,
// so one object serves as a producer queue (append at the write offset) and as a consumer
// queue (take from the read offset). On top sit the RFC 4251 encodings: byte, uint32, string,
// mpint, and a line splitter for the identification exchange.
//
// Reads never consume partial values: a short read does nothing and a short fixed-size get
// yields 0. The storage is wiped before it is released, because buffers carry passwords, keys
// and key-exchange secrets.
#pragma once

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bvk {

// Copies n bytes between blocks that do not overlap. Large copies whose destination lies just
// past the source within a 4 KiB page run many times slower through the C library's
// string-move instruction on some processors (a packet body copied behind its header is the
// usual case); those go through plain vector moves instead.
void CopyBytes(void* destination, const void* source, size_t n);

class ByteBuffer {
 public:
  static constexpr uint32_t kInitialCapacity = 4096;
  static constexpr uint32_t kMaxAppend = 0x100000;       // one append asks for at most 1 MiB
  static constexpr uint32_t kMaxCapacity = 0xA00000;     // the block never exceeds 10 MiB
  static constexpr uint32_t kGrowthSlack = 0x8000;       // growth adds 32 KiB beyond the request
  static constexpr uint32_t kMaxStringLength = 0x40000;  // longest string GetString accepts

  ByteBuffer();
  virtual ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Raw operations.
  void Reset();
  uint8_t* Reserve(uint32_t n);  // null when the limits forbid it
  void Append(const void* bytes, uint32_t n);
  void Append(std::string_view bytes) { Append(bytes.data(), static_cast<uint32_t>(bytes.size())); }
  void AppendText(const char* text);
  uint32_t Length() const { return writeOffset_ - readOffset_; }
  const uint8_t* Data() const { return storage_ + readOffset_; }
  uint8_t* MutableData() { return storage_ + readOffset_; }
  std::string_view View() const { return {reinterpret_cast<const char*>(Data()), Length()}; }
  bool Read(void* destination, uint32_t n);
  bool Skip(uint32_t n);
  bool DropTail(uint32_t n);
  uint32_t Capacity() const { return capacity_; }
  // Overwrites the whole storage with zeros and empties the buffer.
  void Wipe();
  // An empty buffer that grew beyond `above` bytes gives its storage back (wiped) and starts
  // small again; a buffer holding bytes keeps everything.
  void ReleaseStorage(uint32_t above = kInitialCapacity);

  // SSH encodings (big-endian).
  void PutByte(uint8_t value);
  void PutUint32(uint32_t value);
  void PutUint64(uint64_t value);
  void PutString(const void* bytes, uint32_t n);
  void PutString(std::string_view bytes) {
    PutString(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  void PutText(const char* text);
  // Writes the minimal two's-complement form of RFC 4251 §5.
  void PutMpint(const BIGNUM* value);

  uint8_t GetByte();
  uint32_t GetUint32();
  uint64_t GetUint64();
  // A copy of the string's bytes (std::string keeps a terminating zero after them).
  bool GetString(std::string& out);
  // The string's bytes inside the buffer, valid until the buffer next changes.
  bool GetStringView(std::string_view& out);
  // Converts the string as an unsigned big-endian magnitude; returns the string's length, 0 on
  // failure (a zero-length mpint sets 0 and also returns 0).
  uint32_t GetMpint(BIGNUM* value);
  // The next line up to a line feed (a carriage return before it is dropped) as a text inside
  // the buffer, valid until the buffer next changes; null when no complete line is unread.
  const char* GetLine();

 private:
  uint8_t* storage_;
  uint32_t capacity_;
  uint32_t readOffset_ = 0;
  uint32_t writeOffset_ = 0;
};

}  // namespace bvk
