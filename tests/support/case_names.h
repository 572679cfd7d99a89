// Table cases print as their names in test listings and failure messages. A test file brings
// the printer in beside its cases (`using test::PrintTo;` in its own namespace), where the
// test framework's lookup by argument finds it.
#pragma once

#include <ostream>

namespace bvk::test {

template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Cases that carry a label instead.
template <typename Case>
requires(
    requires(const Case& c) { c.label; } &&
    !requires(const Case& c) { c.name; }) void PrintTo(const Case& c, std::ostream* out) {
  *out << c.label;
}

}  // namespace bvk::test
