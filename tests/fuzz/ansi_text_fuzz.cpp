// Names from a server pass through the UTF-8 decoder: whatever the bytes, the round trip must
// give them back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string wide = bvk::AnsiToWide(bytes);
  if (wide.size() > bytes.size()) abort();  // never more units than bytes
  if (bvk::WideToAnsi(std::u16string_view(wide)) != bytes) abort();
  // And the other way: any units the host sends convert without failing.
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
  const std::string narrow = bvk::WideToAnsi(std::u16string_view(units));
  if (narrow.size() > units.size() * 3) abort();
  return 0;
}
