// OpenSSH's client configuration files as bvksftp reads them: Host and Match blocks, Include
// with globs, the first value of a keyword winning. Match understands all, host, originalhost,
// user, localuser, canonical and final (one pass, which is the final one), each negated with
// '!'; exec is refused (no command from a configuration file runs here), the block taken as not
// matching and the refusal said once.
#pragma once

#include <map>
#include <string>

#include "tools/cli_options.h"

namespace bvksftp {

// Reads `path` for `destination` (the name as typed, which Host and originalhost match).
// Relative Include paths are taken below `includeBase` (~/.ssh for the user's files, /etc/ssh
// for the system's). False with *error set for a value a keyword does not take.
bool ReadSshConfig(const std::string& path, const std::string& includeBase,
                   const std::string& destination, Settings* settings,
                   std::map<std::string, bool>* seen, std::string* error);

// Whether the criteria of a Match line hold; *refusal is set for a criterion that is refused
// or not known (the block then does not match).
bool MatchCriteria(const std::string& criteria, const std::string& destination,
                   const Settings& settings, std::string* refusal);

}  // namespace bvksftp
