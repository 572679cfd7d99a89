// OpenSSH's ways of changing a default algorithm list instead of replacing it: "+a,b" appends,
// "-a,b" removes, "^a,b" puts first. The names may be patterns with '*' and '?': a pattern
// after '-' removes every default name it matches; after '+' or '^' it stands for every name of
// the slot it matches, in the slot's own order.
#pragma once

#include <string>
#include <string_view>

#include "ssh/negotiation.h"

namespace bvk {

// Whether `list` is an edit (starts with '+', '-' or '^').
bool IsListEdit(std::string_view list);

// Applies `edit` to `defaults`, both comma-separated; the names of `known` are what '+' and '^'
// patterns can add. False with *unknown set to the first entry of an '+' or '^' edit that names
// nothing known; the result may be empty (everything removed).
bool ApplyListEdit(std::string_view defaults, std::string_view known, std::string_view edit,
                   std::string* result, std::string* unknown);

}  // namespace bvk
