// The server's host key against the host's known-hosts file (KnownHostsFile, HostKeyPolicy):
// after the HostFingerprint event has accepted the key and its signature has been checked, a
// listed key passes, a revoked or changed one is refused, and an unknown one is refused
// (strict) or added to the file (accept new).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "component/errors.h"
#include "component/sftp_component.h"
#include "ssh/host_key.h"
#include "ssh/known_hosts.h"

namespace bvk {
namespace {

// Appends one line, after a line end if the file's last line has none. False when the file
// cannot be written.
bool AppendKnownHost(const std::string& path, const std::string& existing, std::string line) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (!existing.empty() && existing.back() != '\n') line.insert(line.begin(), '\n');
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return written;
}

}  // namespace

void SftpComponent::HostKeyOffered(std::string_view blob) {
  negotiated_.hostKey.SetAnsi(KnownHostKeyText(blob));
}

int SftpComponent::CheckKnownHost(std::string_view blob) {
  hostKeyRefusal_.clear();
  if (knownHostsFile_.Empty() || hostKeyPolicy_ == hostKeyEventOnly) return 0;
  const std::string path = knownHostsFile_.Ansi();
  const std::string host = hostname_.Ansi();
  const int port = static_cast<int>(port_);
  const std::string name = KnownHostName(host, port);
  const std::string key = KeyBlobType(blob) + " " + Sha256Fingerprint(blob);
  auto refuse = [&](const char* reason) {
    hostKeyRefusal_ = std::string("(") + reason + " for " + name + ": " + key + ")";
    return kErrorHostKeyVerification;
  };
  std::string text;
  {
    std::ifstream file(path, std::ios::binary);
    // A file that is not there yet lists nothing; one that is there but cannot be read
    // cannot vouch for any key.
    if (!file && access(path.c_str(), F_OK) == 0) return refuse("unreadable known hosts file");
    if (file) text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  const KnownHostMatch match = CheckKnownHosts(text, host, port, blob);
  switch (match.status) {
    case KnownHostStatus::kKnown:
      return 0;
    case KnownHostStatus::kRevoked:
      return refuse("revoked key");
    case KnownHostStatus::kChanged:
      return refuse("changed key");
    case KnownHostStatus::kUnknown:
      break;
  }
  if (hostKeyPolicy_ != hostKeyAcceptNew) return refuse("unknown key");
  // A key that cannot be stored would be taken on trust at every connection: the first use
  // fails instead, naming the file.
  if (!AppendKnownHost(path, text, KnownHostsLine(host, port, blob))) {
    hostKeyRefusal_ = "(cannot write " + path + ": " + std::strerror(errno) + "; new key for " +
                      name + ": " + key + ")";
    return kErrorKnownHostsWrite;
  }
  return 0;
}

}  // namespace bvk
