// Running bvksftp against the private sshd as a user would: its own home folder (so neither
// this machine's ~/.ssh nor its keys take part), a known-hosts file there, the password
// through the environment or a key file.
#pragma once

#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/peer_sshd.h"

namespace bvk::test {

struct ToolRun {
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

inline constexpr const char* kToolKexOption = "KexAlgorithms=+diffie-hellman-group1-sha1";

// `options` go before the destination, `command` after it. `Peer` is the private sshd or a
// scripted server (the same port, login, password and client keys).
template <typename Peer = SshdPeer>
inline ToolRun Tool(const Peer& sshd, const std::string& home, bool byKey,
                    std::vector<std::string> options, std::vector<std::string> command = {}) {
  ToolRun run;
  run.argv = {BVKSFTP_TOOL_PATH,
              "--no-progress",
              "-P",
              std::to_string(sshd.port()),
              "-o",
              "StrictHostKeyChecking=accept-new"};
  run.env = {"HOME=" + home};
  if (byKey) {
    run.argv.insert(run.argv.end(), {"-i", sshd.clientKey(PeerKeyType::Rsa).privatePath});
  } else {
    run.env.push_back("BVKSFTP_PASSWORD=" + sshd.password());
  }
  run.argv.insert(run.argv.end(), options.begin(), options.end());
  // The legacy test peers offer only diffie-hellman-group1-sha1, which a system policy such as
  // Debian's "KexAlgorithms -diffie-hellman-*" takes out. After the test's own options (the
  // first value wins), before the system's file: the component's own list, whatever the
  // machine says.
  run.argv.insert(run.argv.end(), {"-o", kToolKexOption});
  run.argv.push_back(sshd.login() + "@" + sshd.host());
  run.argv.insert(run.argv.end(), command.begin(), command.end());
  return run;
}

inline CommandResult RunTool(const ToolRun& run, const std::string& input = {}) {
  return RunCommand(run.argv, milliseconds(60000), input, run.env);
}

}  // namespace bvk::test
