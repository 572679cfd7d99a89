/*
 * Guards each ByteBuffer getter with a length check and a sticky flag, so one failure turns all
 * later reads into zeros or empty views.
 */
#include "base/wire_reader.h"

namespace bvk {

// Once `whole_` is false it stays false, even if enough bytes remain for a smaller field.
bool WireReader::Has(uint32_t n) {
  if (whole_ && source_.Length() < n) whole_ = false;
  return whole_;
}

uint8_t WireReader::Byte() { return Has(1) ? source_.GetByte() : 0; }

uint32_t WireReader::Uint32() { return Has(4) ? source_.GetUint32() : 0; }

uint64_t WireReader::Uint64() { return Has(8) ? source_.GetUint64() : 0; }

std::string_view WireReader::StringView() {
  std::string_view bytes;
  // GetStringView also refuses a string longer than ByteBuffer::kMaxStringLength.
  if (Has(4) && !source_.GetStringView(bytes)) whole_ = false;
  return whole_ ? bytes : std::string_view();
}

}  // namespace bvk
