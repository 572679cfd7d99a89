/*
 * Rewrites a default algorithm list according to an edit whose first character picks the
 * operation. The lists are split into names, matched against the edit's patterns and joined again.
 * Removal looks at the defaults alone, while the other two edits first expand their patterns
 * against the known names.
 */
#include "ssh/algorithm_list_edit.h"

#include <algorithm>
#include <vector>

#include "ssh/known_hosts.h"

namespace bvk {

namespace {

std::vector<std::string> Split(std::string_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    // Without a further comma, find returns npos and the minimum makes the rest of the list the
    // last name. "a,,b" gives an empty middle name, while "a," gives just "a".
    size_t comma = std::min(list.find(','), list.size());
    names.emplace_back(list.substr(0, comma));
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  return names;
}

std::string Join(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ',';
    list += name;
  }
  return list;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool IsListEdit(std::string_view list) {
  return !list.empty() && (list[0] == '+' || list[0] == '-' || list[0] == '^');
}

bool ApplyListEdit(std::string_view defaults, std::string_view known, std::string_view edit,
                   std::string* result, std::string* unknown) {
  const char how = edit.empty() ? '\0' : edit[0];
  // The sign is cut off here. An empty edit has none, and substr(1) on it would throw.
  const std::vector<std::string> patterns = Split(edit.substr(edit.empty() ? 0 : 1));
  std::vector<std::string> names = Split(defaults);
  // A pattern that matches nothing is no error here: "-b,x" on "a,b,c" gives "a,c".
  if (how == '-') {
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string& name) {
                                 return std::any_of(patterns.begin(), patterns.end(),
                                                    [&](const std::string& pattern) {
                                                      return WildcardMatch(pattern, name);
                                                    });
                               }),
                names.end());
    *result = Join(names);
    return true;
  }
  // '+' and '^': the known names each pattern stands for, in the pattern's order.
  std::vector<std::string> added;
  const std::vector<std::string> all = Split(known);
  for (const std::string& pattern : patterns) {
    bool matched = false;
    for (const std::string& name : all) {
      if (!WildcardMatch(pattern, name)) continue;
      matched = true;
      // Overlapping patterns add a name once, at its first match. With "x1,x2,y" known, "+y,x*,x1"
      // collects y, x1, x2.
      if (!Contains(added, name)) added.push_back(name);
    }
    // Returns before `result` is written.
    if (!matched) {
      *unknown = pattern;
      return false;
    }
  }
  std::vector<std::string> rest;
  for (const std::string& name : names) {
    if (!Contains(added, name)) rest.push_back(name);
  }
  if (how == '+') {
    // Appended names that are in the default list already keep their place there.
    std::vector<std::string> appended = names;
    for (const std::string& name : added) {
      if (!Contains(appended, name)) appended.push_back(name);
    }
    *result = Join(appended);
  } else {
    // "^c" on "a,b,c" gives "c,a,b": `rest` no longer holds the names moved to the front, so none
    // appears twice.
    added.insert(added.end(), rest.begin(), rest.end());
    *result = Join(added);
  }
  return true;
}

}  // namespace bvk
