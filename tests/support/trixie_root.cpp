/*
 * Builds a Debian root folder once, caches it on disk, and wraps commands so that they run inside
 * it. TrixieRoot settles on a path and returns at once if the needed programs are there; otherwise
 * it checks for root rights and tools and hands over to Build. Build makes the folder under an
 * exclusive file lock and moves it into place only when complete. InTrixieRoot starts nothing
 * itself: it returns an argument list for the caller to spawn, with the mounts done by a generated
 * shell script.
 */
#include "tests/support/trixie_root.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/peer_process.h"

namespace bvk::test {

namespace {

constexpr const char* kDefaultRoot = "/var/cache/bvk-tests/trixie-root";
// Building takes about ten seconds with a near mirror; a slow one gets this long.
constexpr milliseconds kBuildTimeout = milliseconds(600000);

bool Executable(const char* path) { return access(path, X_OK) == 0; }

// The finished root has the programs the tests run; a half-made one has not, and is made again.
bool Complete(const std::string& root) {
  return Executable((root + "/usr/sbin/sshd").c_str()) &&
         Executable((root + "/usr/sbin/dropbear").c_str()) &&
         Executable((root + "/usr/lib/openssh/sftp-server").c_str());
}

std::string Build(const std::string& root, std::string* why) {
  std::filesystem::create_directories(std::filesystem::path(root).parent_path());
  // The lock lies beside the root, not in it, because the root folder itself is deleted and
  // replaced below.
  std::string lockPath = root + ".lock";
  int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    *why = "cannot lock " + lockPath;
    if (lock >= 0) close(lock);
    return {};
  }
  std::string result;
  // Looked at again under the lock: another process may have finished the root while this one
  // waited.
  if (Complete(root)) {
    result = root;
  } else {
    // A sibling folder stays on the same filesystem, so the final rename is a single step and no
    // half-made tree appears under the root's name.
    std::string staging = root + ".new";
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    CommandResult built =
        RunCommand({"mmdebstrap", "--quiet", "--variant=minbase",
                    "--include=openssh-server,openssh-sftp-server,dropbear-bin", "trixie", staging},
                   kBuildTimeout);
    if (!built.ok() || !Complete(staging)) {
      // Keeps the last 2000 bytes: output of 5000 is cut from offset 3000, shorter output is kept
      // whole.
      size_t tail = built.output.size() > 2000 ? built.output.size() - 2000 : 0;
      *why = "mmdebstrap could not build a trixie root (exit " + std::to_string(built.exitCode) +
             ") " + built.error + ": " + built.output.substr(tail);
      std::filesystem::remove_all(staging, ignored);
    } else {
      // sshd's privilege separation folder.
      std::filesystem::create_directories(staging + "/run/sshd");
      // rename cannot replace a folder that has entries, so an incomplete old root goes first.
      std::filesystem::remove_all(root, ignored);
      std::filesystem::rename(staging, root);
      result = root;
    }
  }
  flock(lock, LOCK_UN);
  close(lock);
  return result;
}

}  // namespace

std::string TrixieRoot(std::string* why) {
  const char* configured = std::getenv("BVK_TRIXIE_ROOT");
  std::string root = configured != nullptr && *configured != '\0' ? configured : kDefaultRoot;
  // Comes before the uid check, so a finished root is returned to an ordinary user too.
  if (Complete(root)) return root;
  if (geteuid() != 0) {
    *why = "a trixie root needs root to build and to enter";
    return {};
  }
  for (const char* tool : {"/usr/bin/mmdebstrap", "/usr/bin/unshare", "/usr/sbin/chroot"}) {
    if (!Executable(tool)) {
      *why = std::string(tool) + " is missing (scripts/install-deps installs it)";
      return {};
    }
  }
  return Build(root, why);
}

std::vector<std::string> InTrixieRoot(const std::string& root, const std::vector<std::string>& argv,
                                      const std::vector<std::string>& alsoVisible) {
  // The mounts are made private first, so nothing leaks back into the host's namespace.
  std::string script = "set -e; mount --make-rprivate /; r=\"$1\"; shift; ";
  std::vector<std::string> folders = {TemporaryRoot(), "/tmp", "/dev"};
  folders.insert(folders.end(), alsoVisible.begin(), alsoVisible.end());
  for (const std::string& folder : folders) {
    script += "mkdir -p \"$r" + folder + "\"; mount --rbind " + folder + " \"$r" + folder + "\"; ";
  }
  script += "mount -t proc proc \"$r/proc\"; ";
  for (const char* file : {"/etc/passwd", "/etc/shadow", "/etc/group"}) {
    script += std::string("mount --bind ") + file + " \"$r" + file + "\"; ";
  }
  script += "exec chroot \"$r\" \"$@\"";
  // The second "sh" becomes $0 and root becomes $1; after the script's shift, "$@" holds just
  // argv, passed on without being parsed again by the shell.
  std::vector<std::string> command = {"unshare", "--mount", "--", "sh", "-c", script, "sh", root};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

}  // namespace bvk::test
