/*
 * Reads a client configuration file line by line into Settings, following Include into further
 * files by recursion. Read keeps a flag that Host and Match lines switch and that the lines after
 * them obey. All levels share one Settings object and one seen map, so values stored by earlier
 * lines are visible to later Match criteria. A value that is not accepted ends the whole read with
 * an error, while an unsupported keyword or a refused Match block only leaves a note.
 */
#include "tools/ssh_config.h"

#include <glob.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace bvksftp {

namespace {

// Include may nest, but not without end (a file that includes itself).
constexpr int kMaxIncludeDepth = 16;

// One line as keyword and value: "Keyword value", "Keyword=value", "Keyword = value".
bool SplitLine(std::string line, std::string* keyword, std::string* value) {
  // Blank lines and comments return false, and the caller skips them. Carriage returns count as
  // blanks, so files with CRLF line ends read the same.
  size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string::npos || line[start] == '#') return false;
  line = line.substr(start);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  size_t split = line.find_first_of(" \t=");
  *keyword = line.substr(0, split);
  value->clear();
  if (split != std::string::npos) {
    size_t v = line.find_first_not_of(" \t", split);
    // In "Port = 22" the search first lands on the "=" and then moves on to the value. Only one
    // "=" is skipped, so a value may itself begin with one.
    if (v != std::string::npos && line[v] == '=') v = line.find_first_not_of(" \t", v + 1);
    if (v != std::string::npos) *value = line.substr(v);
  }
  if (value->size() >= 2 && value->front() == '"' && value->back() == '"') {
    *value = value->substr(1, value->size() - 2);
  }
  return true;
}

// The text carries path and line number, so a line reached twice through two Includes is noted
// once, while the same problem on two lines gives two notes.
void Note(Settings* settings, const std::string& note) {
  if (std::find(settings->notes.begin(), settings->notes.end(), note) == settings->notes.end()) {
    settings->notes.push_back(note);
  }
}

// Holds plain pointers to the caller's Settings and seen map, which must outlive it.
class ConfigReader {
 public:
  ConfigReader(const std::string& includeBase, const std::string& destination, Settings* settings,
               std::map<std::string, bool>* seen)
      : includeBase_(includeBase), destination_(destination), settings_(settings), seen_(seen) {}

  bool Read(const std::string& path, int depth, std::string* error) {
    std::ifstream file(path);
    if (!file) return true;  // an absent file configures nothing
    std::string line, keyword, value;
    int number = 0;
    bool active = true;  // lines before the first Host or Match block apply to every host
    while (std::getline(file, line)) {
      ++number;
      if (!SplitLine(line, &keyword, &value)) continue;
      const std::string where = path + " line " + std::to_string(number);
      const std::string lowered = Lower(keyword);
      if (lowered == "host") {
        active = HostPatternsMatch(value, destination_);
        continue;
      }
      if (lowered == "match") {
        std::string refusal;
        // The settings are passed as filled so far, so a User line above this one affects what
        // "match user" compares with.
        active = MatchCriteria(value, destination_, *settings_, &refusal);
        if (!refusal.empty()) Note(settings_, where + ": " + refusal);
        continue;
      }
      // Lines of a block for another host are dropped before their values are looked at, so a bad
      // value there is no error.
      if (!active) continue;
      // An Include is followed only from an active block, so the file it names can start out
      // active. Host lines inside that file do not affect this one, because each Read has its own
      // flag.
      if (lowered == "include") {
        if (!Include(value, depth, where, error)) return false;
        continue;
      }
      bool known = false;
      std::string why;
      // False means the value was refused and reading stops. True with known still false means the
      // keyword was ignored, and why may then give the reason.
      if (!ApplyConfigOption(keyword, value, settings_, seen_, &known, &why)) {
        *error = where + ": " + why;
        return false;
      }
      if (!known) {
        Note(settings_,
             where + ": " + (why.empty() ? keyword + " is not supported" : why) + "; line ignored");
      }
    }
    return true;
  }

 private:
  bool Include(const std::string& value, int depth, const std::string& where, std::string* error) {
    // The first file has depth 0, so a file at depth 16 is still read, but an Include inside it is
    // an error.
    if (depth >= kMaxIncludeDepth) {
      *error = where + ": Include nested too deeply";
      return false;
    }
    for (std::string pattern : Words(value)) {
      pattern = ExpandPath(pattern, *settings_);
      if (pattern.empty()) continue;
      if (pattern[0] != '/') pattern = includeBase_ + "/" + pattern;
      glob_t found{};
      // Matches in the sorted order glob gives; a pattern that matches nothing is no error.
      if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
          if (!Read(found.gl_pathv[i], depth + 1, error)) {
            // The match list belongs to glob and has to be released on this early way out too.
            globfree(&found);
            return false;
          }
        }
      }
      globfree(&found);
    }
    return true;
  }

  std::string includeBase_;
  std::string destination_;
  Settings* settings_;
  std::map<std::string, bool>* seen_;
};

}  // namespace

bool MatchCriteria(const std::string& criteria, const std::string& destination,
                   const Settings& settings, std::string* refusal) {
  const std::vector<std::string> words = Words(criteria);
  bool matched = true;
  // All criteria must hold, but the loop goes on after one has failed, so an unsupported criterion
  // later in the line is still refused and noted.
  for (size_t i = 0; i < words.size(); ++i) {
    std::string word = Lower(words[i]);
    const bool negated = !word.empty() && word[0] == '!';
    if (negated) word.erase(0, 1);
    bool holds = false;
    if (word == "all") {
      holds = true;
    } else if (word == "canonical" || word == "final") {
      // One pass over the files, which is the final one; no canonicalization pass.
      holds = word == "final";
    } else if (word == "exec") {
      *refusal =
          "Match exec is not supported (no command from a configuration file runs); "
          "block ignored";
      return false;
    } else if (word == "host" || word == "originalhost" || word == "user" || word == "localuser") {
      if (i + 1 >= words.size()) {
        *refusal = "Match " + word + " needs an argument; block ignored";
        return false;
      }
      // Taking the argument moves the index past it, so it is not read as the next criterion.
      const std::string& patterns = words[++i];
      std::string name;
      // "host" compares with the host name already in the settings and falls back to the
      // destination, whereas "originalhost" stays with the destination.
      if (word == "host") name = settings.host.empty() ? destination : settings.host;
      if (word == "originalhost") name = destination;
      if (word == "user") name = settings.user.empty() ? LocalUser() : settings.user;
      if (word == "localuser") name = LocalUser();
      holds = HostPatternsMatch(patterns, name);
    } else {
      *refusal = "Match " + word + " is not supported; block ignored";
      return false;
    }
    // For "!user bob" and the user alice, holds is false and negated is true, so the criterion is
    // met.
    matched = matched && (holds != negated);
  }
  return matched;
}

bool ReadSshConfig(const std::string& path, const std::string& includeBase,
                   const std::string& destination, Settings* settings,
                   std::map<std::string, bool>* seen, std::string* error) {
  ConfigReader reader(includeBase, destination, settings, seen);
  return reader.Read(path, 0, error);
}

}  // namespace bvksftp
