// The one-line descriptions of the object model's types and members, taken from the comments of
// include/bvkSFTP.h by scripts/gen-reference (which also writes docs/reference.md).
#pragma once

#include <string_view>

namespace bvk {

// The description of `member` of the interface `type` (member empty: of the type itself), or
// empty when the header has none.
std::u16string_view MemberDocumentation(std::u16string_view type, std::u16string_view member);

}  // namespace bvk
