// The registry hive file. Its form, one section per key:
//
//   ; bvk registry
//   [CLSID\{C13B7E58-92A4-4D1E-B6F0-3E8A5C71D294}\InprocServer32]
//   @="/usr/lib/libbvkSFTP.so"
//   "ThreadingModel"="Apartment"
//
// `@` is the default value; names and values are quoted with \\ \" \n \r \t and \xHH escapes.
// Lines starting with ';' or '#' are comments. A file that does not parse is left alone: reads
// fail and nothing is written over it.
#include "platform/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace bvk::registry {

namespace {

// Modes apply only at creation, so folders that already exist keep theirs. The hive itself gets
// 0600 on each store, because the renamed temporary file replaces it.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

struct Value {
  std::string name;
  std::string text;
};

// The hive is a flat list: nesting exists only in the path text, so parent and child are separate
// entries and every lookup is a linear scan. The list order is the file order.
struct Key {
  std::string path;                 // parts joined by '\', as first written
  // nullopt means no default value was set, which differs from a default that is set to empty
  // text; only the latter is written out as an `@` line.
  std::optional<std::string> text;  // the default value
  std::vector<Value> values;
};

using Hive = std::vector<Key>;

// Folds ASCII letters only, independent of the locale; bytes of multi-byte characters pass through
// unchanged, so accented letters still compare by exact bytes.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative, count as below
// 0x20, and make non-ASCII names unusable.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// "a\\b\" -> "a\b"; empty when a part is empty after dropping outer separators, or a name holds
// control characters.
std::string NormalizeKey(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  std::string path;
  bool previousSeparator = false;
  for (char c : key) {
    if (IsControl(c)) return {};
    // Two separators in a row would mean a key with no name. The outer ones are already stripped,
    // so "\CLSID\X\" becomes "CLSID\X".
    if (c == '\\' && previousSeparator) return {};
    previousSeparator = c == '\\';
    path += c;
  }
  return path;
}

Key* FindKey(Hive& hive, std::string_view path) {
  for (Key& key : hive)
    if (SameName(key.path, path)) return &key;
  return nullptr;
}

// Whether `path` is `ancestor` or lies below it.
bool IsWithin(std::string_view path, std::string_view ancestor) {
  // The separator test keeps siblings with a common prefix apart: "CLSID\A" lies within "CLSID",
  // but "CLSIDX" does not, as its character at index 5 is 'X'.
  if (path.size() < ancestor.size()) return false;
  if (!SameName(path.substr(0, ancestor.size()), ancestor)) return false;
  return path.size() == ancestor.size() || path[ancestor.size()] == '\\';
}

// The key, after creating it and every missing parent; a reference valid until the next key is
// added.
Key& EnsureKey(Hive& hive, const std::string& path) {
  Key* key = nullptr;
  // Walks the prefixes from the top down: for "CLSID\X\Y" it ensures "CLSID", then "CLSID\X", then
  // the whole path. On the last round find gives npos, substr takes everything and the loop breaks
  // before npos is incremented. The path must already be normalized, or an empty prefix could
  // become a key.
  for (size_t separator = path.find('\\');; separator = path.find('\\', separator + 1)) {
    const std::string prefix = path.substr(0, separator);
    key = FindKey(hive, prefix);
    if (key == nullptr) {
      hive.push_back(Key{prefix, std::nullopt, {}});
      // Taken after push_back, since growing the vector may move the keys and invalidate earlier
      // pointers.
      key = &hive.back();
    }
    if (separator == std::string::npos) break;
  }
  return *key;
}

// ---------------------------------------------------------------------------------------------
// Text form
// ---------------------------------------------------------------------------------------------

void AppendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Remaining control characters become two hex digits, so a value stays on one line: 0x1B
        // gives high digit 1 and low digit 11, written as \x1B.
        if (IsControl(c)) {
          out += "\\x";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string at `at`; false when it is not one.
bool ReadQuoted(std::string_view line, size_t* at, std::string* text) {
  // On success `at` ends just past the closing quote, which lets the caller check what follows. On
  // failure `at` and `text` may be partly advanced, so callers give up on the line.
  if (*at >= line.size() || line[*at] != '"') return false;
  ++*at;
  text->clear();
  while (*at < line.size()) {
    const char c = line[(*at)++];
    if (c == '"') return true;
    if (c != '\\') {
      *text += c;
      continue;
    }
    if (*at >= line.size()) return false;
    const char escaped = line[(*at)++];
    switch (escaped) {
      case '\\':
      case '"':
        *text += escaped;
        break;
      case 'n':
        *text += '\n';
        break;
      case 'r':
        *text += '\r';
        break;
      case 't':
        *text += '\t';
        break;
      case 'x': {
        // Both digits must lie within the line before they are read. For \x1B the result is 1 * 16
        // + 11 = 27.
        if (*at + 2 > line.size()) return false;
        const int high = HexDigit(line[*at]);
        const int low = HexDigit(line[*at + 1]);
        if (high < 0 || low < 0) return false;
        *text += static_cast<char>(high * 16 + low);
        *at += 2;
        break;
      }
      // An unknown escape fails the whole parse rather than being guessed at, so the file is not
      // rewritten with altered text.
      default:
        return false;
    }
  }
  // The line ended without a closing quote.
  return false;
}

std::string Serialize(const Hive& hive) {
  std::string out = "; bvk registry\n";
  for (const Key& key : hive) {
    // Paths are written without escapes. That works because NormalizeKey refuses control
    // characters, so no line break can occur, and Parse strips just the first and last bracket, so
    // a ']' inside a name survives.
    out += "\n[" + key.path + "]\n";
    if (key.text) {
      out += "@=";
      AppendQuoted(out, *key.text);
      out += '\n';
    }
    for (const Value& value : key.values) {
      AppendQuoted(out, value.name);
      out += '=';
      AppendQuoted(out, value.text);
      out += '\n';
    }
  }
  return out;
}

bool ParseValueLine(std::string_view line, Key& key) {
  size_t at = 0;
  std::string name;
  bool isDefault = false;
  // Reading line[0] relies on Parse having skipped empty lines.
  if (line[0] == '@') {
    isDefault = true;
    at = 1;
  } else if (!ReadQuoted(line, &at, &name)) {
    return false;
  }
  if (at >= line.size() || line[at] != '=') return false;
  ++at;
  std::string text;
  // Nothing may follow the closing quote, not even a space.
  if (!ReadQuoted(line, &at, &text) || at != line.size()) return false;
  // A quoted empty name means the default value, the same as `@`, matching how SetValue and
  // GetValue treat an empty name.
  if (isDefault || name.empty()) {
    key.text = std::move(text);
    return true;
  }
  // A repeated name replaces the earlier text, so the last line wins and names stay unique within
  // a key.
  for (Value& value : key.values) {
    if (SameName(value.name, name)) {
      value.text = std::move(text);
      return true;
    }
  }
  key.values.push_back({std::move(name), std::move(text)});
  return true;
}

// Empty content is valid and yields an empty hive. On failure the hive may hold the keys read so
// far, so callers must discard it. Comment lines are skipped and not stored, so they do not
// survive the next store.
bool Parse(std::string_view content, Hive* hive) {
  hive->clear();
  Key* current = nullptr;
  while (!content.empty()) {
    const size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') return false;
      // The length cannot underflow: the line starts with '[' and ends with ']', so it has at
      // least two characters. "[]" gives an empty path and fails.
      const std::string path = NormalizeKey(line.substr(1, line.size() - 2));
      if (path.empty()) return false;
      // Adding keys may move the vector, but `current` is set anew at each section and value lines
      // add no keys, so it stays valid. A section that appears twice continues the first one.
      current = &EnsureKey(*hive, path);
      continue;
    }
    if (current == nullptr || !ParseValueLine(line, *current)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The file
// ---------------------------------------------------------------------------------------------

std::mutex hiveMutex;  // threads of this process; the lock file covers other processes

bool ReadAll(const std::string& path, std::string* content, bool* exists) {
  content->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *exists = false;
    // A missing file counts as success with empty content, which is how the first change starts
    // from an empty hive. Other errors, such as denied access, must fail, or Modify would replace
    // a hive it could not read.
    return errno == ENOENT;
  }
  *exists = true;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    content->append(buffer, size_t(got));
  }
  close(fd);
  return true;
}

bool LoadHive(const std::string& path, Hive* hive) {
  std::string content;
  bool exists = false;
  if (!ReadAll(path, &content, &exists)) return false;
  return Parse(content, hive);
}

bool MakeFolders(const std::string& file) {
  // Starts at index 1 to skip the root slash. For "/a/b/registry" it makes "/a" and "/a/b"; the
  // last part is the file and is left out.
  for (size_t slash = file.find('/', 1); slash != std::string::npos;
       slash = file.find('/', slash + 1)) {
    const std::string folder = file.substr(0, slash);
    if (mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    // A write may take only part of the data, so each round continues from what is done.
    const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += size_t(wrote);
  }
  return true;
}

bool StoreHive(const std::string& path, const Hive& hive) {
  // The temporary file sits beside the hive because rename cannot cross file systems. Readers open
  // either the old file or the complete new one.
  const std::string temporary = path + ".new." + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return false;
  // The data is flushed before the rename, so the hive's name is not moved to contents that failed
  // to reach the disk.
  const bool written = WriteAll(fd, Serialize(hive)) && fsync(fd) == 0;
  // close comes first in the condition so the descriptor is released even when writing failed; the
  // rename runs only if everything before it succeeded.
  if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Runs `change` on the hive under both locks and writes the result when it reports a change.
template <typename Change>
bool Modify(Change change) {
  const std::string path = HivePath();
  if (path.empty()) return false;
  std::lock_guard<std::mutex> guard(hiveMutex);
  if (!MakeFolders(path)) return false;
  // The lock needs its own file: StoreHive replaces the hive by rename, so a lock held on the hive
  // would stay with the old file while another process locked the new one.
  const std::string lockPath = path + ".lock";
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  if (lock < 0) return false;
  while (flock(lock, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(lock);
      return false;
    }
  }
  Hive hive;
  bool ok = LoadHive(path, &hive);
  if (ok) {
    // The hive is loaded inside the locks, so the change applies to the latest stored state. False
    // from `change` means nothing to write, not failure: `ok` stays true, which is why deleting
    // something absent succeeds.
    const bool changed = change(hive);
    if (changed) ok = StoreHive(path, hive);
  }
  close(lock);  // releases the lock
  return ok;
}

template <typename Read>
auto Inspect(Read read) -> decltype(read(std::declval<Hive&>())) {
  const std::string path = HivePath();
  Hive hive;
  {
    // No file lock is taken, since the rename in StoreHive already keeps readers from seeing a
    // half-written hive. Failure gives the result type's empty value: nullopt, false or an empty
    // list.
    std::lock_guard<std::mutex> guard(hiveMutex);
    if (path.empty() || !LoadHive(path, &hive)) return {};
  }
  // Runs on a private copy after the mutex is released. The hive dies on return, so `read` must
  // hand back copies, not pointers or views into it.
  return read(hive);
}

std::string HomeFolder() {
  const char* home = getenv("HOME");
  // A relative HOME is ignored in favour of the user database, so the hive does not depend on the
  // working directory.
  if (home != nullptr && *home == '/') return home;
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return {};
}

}  // namespace

std::string HivePath() {
  // Unlike the other variables, this one is taken as it stands when not empty, relative paths
  // included.
  if (const char* chosen = getenv("BVK_REGISTRY"); chosen != nullptr && *chosen != 0) return chosen;
  if (const char* data = getenv("XDG_DATA_HOME"); data != nullptr && *data == '/')
    return std::string(data) + "/bvk/registry";
  const std::string home = HomeFolder();
  if (home.empty()) return {};
  return home + "/.local/share/bvk/registry";
}

bool CreateKey(std::string_view key) {
  const std::string path = NormalizeKey(key);
  if (path.empty()) return false;
  return Modify([&](Hive& hive) {
    // An existing key needs no write, and CreateKey still returns true.
    if (FindKey(hive, path) != nullptr) return false;
    EnsureKey(hive, path);
    return true;
  });
}

bool SetValue(std::string_view key, std::string_view name, std::string_view text) {
  const std::string path = NormalizeKey(key);
  if (path.empty()) return false;
  return Modify([&](Hive& hive) {
    // `target` stays valid because no key is added after this point.
    Key& target = EnsureKey(hive, path);
    if (name.empty()) {
      target.text = std::string(text);
      return true;
    }
    for (Value& value : target.values) {
      if (SameName(value.name, name)) {
        value.text = std::string(text);
        return true;
      }
    }
    target.values.push_back({std::string(name), std::string(text)});
    return true;
  });
}

std::optional<std::string> GetValue(std::string_view key, std::string_view name) {
  const std::string path = NormalizeKey(key);
  if (path.empty()) return std::nullopt;
  return Inspect([&](Hive& hive) -> std::optional<std::string> {
    const Key* found = FindKey(hive, path);
    if (found == nullptr) return std::nullopt;
    // Gives nullopt when the key exists but has no default value.
    if (name.empty()) return found->text;
    for (const Value& value : found->values)
      if (SameName(value.name, name)) return value.text;
    return std::nullopt;
  });
}

bool KeyExists(std::string_view key) {
  const std::string path = NormalizeKey(key);
  if (path.empty()) return false;
  return Inspect([&](Hive& hive) { return FindKey(hive, path) != nullptr; });
}

std::vector<std::string> SubKeys(std::string_view key) {
  const std::string path = NormalizeKey(key);
  return Inspect([&](Hive& hive) {
    std::vector<std::string> names;
    for (const Key& candidate : hive) {
      // An empty path stands for the root, whose children are the keys without a separator.
      if (path.empty()) {
        if (candidate.path.find('\\') == std::string::npos) names.push_back(candidate.path);
      } else if (candidate.path.size() > path.size() && IsWithin(candidate.path, path)) {
        // Cutting by length works even when the parent's case differs, because IsWithin matched
        // the same number of characters. For path "CLSID", "clsid\X\Y" leaves "X\Y", which is
        // skipped as a grandchild.
        const std::string_view rest = std::string_view(candidate.path).substr(path.size() + 1);
        if (rest.find('\\') == std::string_view::npos) names.emplace_back(rest);
      }
    }
    return names;
  });
}

bool DeleteValue(std::string_view key, std::string_view name) {
  const std::string path = NormalizeKey(key);
  if (path.empty()) return false;
  return Modify([&](Hive& hive) {
    Key* found = FindKey(hive, path);
    if (found == nullptr) return false;
    if (name.empty()) {
      const bool had = found->text.has_value();
      found->text.reset();
      return had;
    }
    for (auto it = found->values.begin(); it != found->values.end(); ++it) {
      if (SameName(it->name, name)) {
        // Erasing invalidates the iterator, so the lambda returns at once.
        found->values.erase(it);
        return true;
      }
    }
    return false;
  });
}

bool DeleteKeyTree(std::string_view key) {
  const std::string path = NormalizeKey(key);
  if (path.empty()) return false;
  return Modify([&](Hive& hive) {
    const size_t before = hive.size();
    // IsWithin also matches the key itself, so one pass removes the key and its descendants; the
    // parent stays.
    std::erase_if(hive, [&](const Key& candidate) { return IsWithin(candidate.path, path); });
    return hive.size() != before;
  });
}

}  // namespace bvk::registry
