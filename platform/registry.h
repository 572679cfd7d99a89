// The per-user registry hive: keys under the classes root, each with an optional default value
// and named text values, kept in one readable text file.
//
// The file is $BVK_REGISTRY when that is set, else $XDG_DATA_HOME/bvk/registry, else
// ~/.local/share/bvk/registry. Every change reads the file, applies the change and replaces the
// file atomically (write a sibling, then rename), under a lock file beside it, so concurrent
// writers in several processes do not lose each other's changes.
//
// Key paths name keys from the classes root down with `\` between the names, for example
// "CLSID\{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}\InprocServer32"; key and value names compare
// without regard to case. The value name "" is the key's default value. Creating a key creates
// its missing parents, as a registry does; deleting a key removes it with all its subkeys and
// leaves its parent.
//
// What object creation reads (CLSIDFromProgID, ProgIDFromCLSID, CoGetClassObject):
//   <ProgID>\CLSID                       default value: the class identifier in braces
//   <ProgID>\CurVer                      default value: the versioned ProgID (followed when the
//                                        ProgID has no CLSID key of its own)
//   CLSID\{clsid}\ProgID                 default value: the programmatic identifier
//   CLSID\{clsid}\InprocServer32         default value: the module's path (dlopen)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bvk::registry {

// The hive file this process uses (read from the environment at each call).
std::string HivePath();

// Creates the key (and its parents) without values. False when the name is unusable (empty
// part, control characters) or the hive cannot be written.
bool CreateKey(std::string_view key);
// Sets a text value, creating the key as needed.
bool SetValue(std::string_view key, std::string_view name, std::string_view text);
// The value, or nothing when the key or the value does not exist or the hive is unreadable.
std::optional<std::string> GetValue(std::string_view key, std::string_view name = {});
bool KeyExists(std::string_view key);
// The names of the key's direct subkeys, in the order they were created.
std::vector<std::string> SubKeys(std::string_view key);
// Removes one value; true when it is gone afterwards (also when it never existed).
bool DeleteValue(std::string_view key, std::string_view name);
// Removes the key and everything below it; true when it is gone afterwards (also when it never
// existed), false when the hive cannot be read or written.
bool DeleteKeyTree(std::string_view key);

}  // namespace bvk::registry
