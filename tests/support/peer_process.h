// Child processes and files for the test peers: bounded command runs, a server process whose
// stdout is read line by line and whose stderr goes to a file, temporary folders.
//
// Every wait here has a deadline. A child gets SIGTERM when the thread that started it ends
// (PR_SET_PDEATHSIG), so a crashed test leaves no server behind; start peers from the test's
// own thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace bvk::test {

using std::chrono::milliseconds;

// The Debian interpreter with python3-asyncssh and python3-paramiko, never one found on PATH.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

struct CommandResult {
  int exitCode = -1;      // exit status, or -1 when killed or not started
  bool timedOut = false;  // the deadline passed and the command was killed
  std::string output;     // stdout and stderr together
  std::string error;      // why the command could not be started
  bool ok() const { return exitCode == 0 && !timedOut; }
  // One line for a failure message: the command's status and its output.
  std::string Describe() const;
};

// Runs argv[0] (an absolute path or a name looked up on PATH) with extra "NAME=value"
// variables, feeding `input` to its stdin, and kills it at the deadline.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         milliseconds timeout = milliseconds(30000), const std::string& input = {},
                         const std::vector<std::string>& extraEnv = {});

// Where the fixtures make their temporary folders: $TMPDIR as it was when first asked, when it
// was set and not empty, else /tmp.
std::string TemporaryRoot();

// A folder under TemporaryRoot() that is removed with everything in it when the object goes, unless
// the environment variable BVK_KEEP_PEERS is set (then its path is printed for inspection).
class PeerTempDir {
 public:
  explicit PeerTempDir(std::string_view prefix = "bvk-peer");
  ~PeerTempDir();
  PeerTempDir(const PeerTempDir&) = delete;
  PeerTempDir& operator=(const PeerTempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A server process. Its stdout is a pipe read by ReadLine; its stderr goes to a file so that
// a failure message can show what the server said.
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // With keepStdinOpen the child's stdin is a pipe that stays open (and silent) until Stop;
  // otherwise it is /dev/null.
  bool Spawn(const std::vector<std::string>& argv, const std::string& stderrPath,
             const std::vector<std::string>& extraEnv, std::string* error,
             bool keepStdinOpen = false);
  // Next line of stdout without its line end; false at end of output or at the deadline.
  bool ReadLine(std::string* line, milliseconds timeout);
  bool Running();
  // SIGTERM, then SIGKILL if it has not ended within a second or two. Returns the exit status
  // (-1 when it was killed or was not running).
  int Stop();
  pid_t pid() const { return pid_; }
  const std::string& stderrPath() const { return stderrPath_; }
  // The end of what the process wrote to stderr (for failure messages).
  std::string StderrTail(size_t maxBytes = 6000) const;

 private:
  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  int stdinFd_ = -1;
  int exitStatus_ = -1;
  std::string pending_;  // stdout bytes read but not yet returned as a line
  std::string stderrPath_;
};

// Whole-file helpers; they report failure instead of throwing.
bool ReadWholeFile(const std::string& path, std::string* data);
bool WriteWholeFile(const std::string& path, std::string_view data, mode_t mode = 0644);
std::string FileTail(const std::string& path, size_t maxBytes);

// A JSON string literal for `bytes`. Bytes from 0x80 up become \u0080..\u00ff, so the Python
// side recovers the exact bytes with .encode('latin-1').
std::string JsonString(std::string_view bytes);

// A free TCP port on 127.0.0.1 at the moment of the call (bound to port 0, then released).
int FreeLoopbackPort();
// Whether something accepts a TCP connection on 127.0.0.1:port now (the probe closes at once).
bool LoopbackPortAccepts(int port);

}  // namespace bvk::test
