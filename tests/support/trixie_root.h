// A minimal Debian 13 ("trixie") root for tests that need newer servers than this machine has:
// OpenSSH 10's sshd and sftp-server and Dropbear 2025, made once with
//   mmdebstrap --variant=minbase --include=openssh-server,openssh-sftp-server,dropbear-bin trixie
// and kept for later runs (in /var/cache/bvk-tests/trixie-root, or where BVK_TRIXIE_ROOT
// points). A program of the root runs chrooted in a private mount namespace (unshare --mount)
// that shows the host's temporary folder, /dev, /proc and account files at their usual paths, so
// the peers' folders, keys and the test account look the same inside as outside; the mounts
// go away with the process.
//
//   std::string why;
//   std::string root = TrixieRoot(&why);
//   if (root.empty()) GTEST_SKIP() << why;
//   process.Spawn(InTrixieRoot(root, {"/usr/sbin/sshd", "-D", "-e", "-f", config}), ...);
#pragma once

#include <string>
#include <vector>

namespace bvk::test {

// The root's folder, made on first use under a file lock (so parallel tests build it once);
// empty, with the reason in `why`, when it cannot be had here (not root, no mmdebstrap or
// unshare, no way to the Debian archive).
std::string TrixieRoot(std::string* why);

// The command line that runs `argv` inside the root as described above; the folders in
// `alsoVisible` are shown at their paths too.
std::vector<std::string> InTrixieRoot(const std::string& root, const std::vector<std::string>& argv,
                                      const std::vector<std::string>& alsoVisible = {});

}  // namespace bvk::test
