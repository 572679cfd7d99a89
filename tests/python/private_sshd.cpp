// A private sshd for tests written in other languages (the Python package's, the examples'):
// starts the same server the C++ tests use, prints one line
//   host port login password root known_hosts client_key
// (known_hosts: a file in the server's folder that lists its host keys for [host]:port;
// client_key: a private key file the server accepts) and keeps it running until its standard
// input closes (at most ten minutes).
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/peer_sshd.h"

int main() {
  bvk::test::SshdPeer sshd;
  if (!sshd.Start()) {
    std::fprintf(stderr, "private_sshd: the server did not start\n%s\n", sshd.log().c_str());
    return 1;
  }
  const std::string knownHosts = sshd.folder() + "/known_hosts";
  {
    std::ofstream file(knownHosts);
    const std::string host = "[" + std::string(sshd.host()) + "]:" + std::to_string(sshd.port());
    for (auto type : {bvk::test::PeerKeyType::Rsa, bvk::test::PeerKeyType::Dss}) {
      file << host << " " << sshd.hostKey(type).publicLine << "\n";
    }
  }
  std::printf("%s %d %s %s %s %s %s\n", sshd.host(), sshd.port(), sshd.login().c_str(),
              sshd.password().c_str(), sshd.root().c_str(), knownHosts.c_str(),
              sshd.clientKey(bvk::test::PeerKeyType::Rsa).privatePath.c_str());
  std::fflush(stdout);
  constexpr int kLongestRunMs = 10 * 60 * 1000;
  pollfd input{STDIN_FILENO, POLLIN, 0};
  char byte;
  while (poll(&input, 1, kLongestRunMs) > 0 && read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
