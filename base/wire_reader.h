// WireReader: reads the fields of one message (an SSH message after its number, an SFTP reply
// body) through ByteBuffer's getters and remembers whether any of them was missing, so a
// handler reads its fields in order and checks once at the end that the message was whole. After
// the first short read every further read yields zero or an empty string, so nothing is taken from
// a misaligned position.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"

namespace bvk {

class WireReader {
 public:
  explicit WireReader(ByteBuffer& source) : source_(source) {}

  uint8_t Byte();
  uint32_t Uint32();
  uint64_t Uint64();  // RFC 4251 §5: the high half first
  // The string's bytes inside the buffer, valid until the buffer next changes.
  std::string_view StringView();
  std::string String() { return std::string(StringView()); }
  // Passes over one string without looking at it.
  void SkipString() { StringView(); }

  // A decoder found a field it cannot accept (a count beyond its bounds, say): the message is
  // treated as not whole.
  void Refuse() { whole_ = false; }

  // True while every read so far found its bytes.
  bool Whole() const { return whole_; }
  // Unread bytes of the message (0 once a read has failed).
  uint32_t Remaining() const { return whole_ ? source_.Length() : 0; }

 private:
  bool Has(uint32_t n);  // false, and from now on not whole, when fewer than n bytes remain

  ByteBuffer& source_;
  bool whole_ = true;
};

// SFTP reply decoders read through the same reader.
using SftpReader = WireReader;

}  // namespace bvk
