// The path rules of the multi-file jobs: how a job's starting folders become bases, which names
// a server may list for an item, how an item's relative path is joined and how deep it lies.
// Pure functions over text; nothing here touches a file or the wire.
//
// A relative path joins its names with "/" on both sides: local paths use "/" on this system,
// and "\" is an ordinary character of a name everywhere.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bvk {

// The longest path a job hands to an operation, in bytes: the system's own limit less its
// terminating zero. A longer one is refused, never shortened.
inline constexpr size_t kMaxJobPathBytes = PATH_MAX - 1;

// The local starting folder: the text as given, "/" added unless it is empty or ends with one.
std::string LocalJobBase(std::string_view folder);

// The remote starting folder: every "\" turned into "/", then "/" added unless it is empty or
// ends with one.
std::string RemoteJobBase(std::string_view folder);

// "." and "..": every listing holds them and they name no item of the tree.
bool IsFolderSelfOrParent(std::string_view name);

// A name a server listed may become one component of an item's path: it is not empty, not "."
// or "..", and holds neither "/" (it would reach into another folder, or above the base once
// joined) nor a zero byte (a system call would cut the path there).
bool IsSafeEntryName(std::string_view name);

// Every component of `relative` is a safe entry name: joined to a base it names something
// inside that base.
bool StaysInsideBase(std::string_view relative);

// `folder` + "/" + `name`, or `name` alone when `folder` is empty.
std::string JoinRelative(std::string_view folder, std::string_view name);

// The folder part of a relative path (empty for a name at the top).
std::string_view RelativeFolder(std::string_view relative);

// How deep a relative path lies: 1 for a name at the top, 1 more for each "/".
int RelativeDepth(std::string_view relative);

// What the depth rule makes of a folder at `relative` for a job with `maxLevel` (0: no
// limit; a negative level behaves like 1).
enum class FolderTreatment {
  kDrop,        // deeper than the limit: never reported
  kReportOnly,  // at the limit: reported and its own operation run, its contents not read
  kEnter,       // reported, its own operation run and its contents read
};
FolderTreatment TreatFolder(int maxLevel, std::string_view relative);

// What a listed entry is, by its permission word (a word without file-type bits, also a
// missing one, counts as a file).
enum class EntryKind { kFile, kFolder, kLink, kOther };
EntryKind ClassifyEntry(uint32_t permissions);

}  // namespace bvk
