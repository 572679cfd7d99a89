// bvksftp's command line as the tests give it: a vector of arguments after the program name.
#pragma once

#include <string>
#include <vector>

#include "tools/cli_options.h"

namespace bvk::test {

inline bvksftp::ParseResult Parse(std::vector<std::string> args, bvksftp::Settings* settings) {
  args.insert(args.begin(), "bvksftp");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return bvksftp::ParseCommandLine(int(args.size()), argv.data(), settings);
}

}  // namespace bvk::test
