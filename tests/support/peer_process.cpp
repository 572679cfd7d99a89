#include "tests/support/peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "tests/support/listener.h"

extern char** environ;

namespace bvk::test {
namespace {

using Clock = std::chrono::steady_clock;

// Time allowed between SIGTERM and SIGKILL when a peer is stopped.
constexpr milliseconds kStopGrace(2000);

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// argv and envp for execve, built before fork so that the child only calls what is safe
// between fork and exec.
struct ExecImage {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ExecImage(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnv)
      : args(arguments) {
    for (char** e = environ; e && *e; ++e) {
      std::string entry(*e);
      std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& extra : extraEnv) {
        if (extra.substr(0, extra.find('=')) == name) replaced = true;
      }
      if (!replaced) env.push_back(entry);
    }
    for (const auto& extra : extraEnv) env.push_back(extra);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// In the child: wire up stdin/stdout/stderr, drop inherited descriptors and signal settings,
// end with the parent, and exec. Never returns.
[[noreturn]] void ExecChild(const ExecImage& image, int stdinFd, int stdoutFd, int stderrFd,
                            pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  dup2(stdinFd, 0);
  dup2(stdoutFd, 1);
  dup2(stderrFd, 2);
  close_range(3, ~0U, 0);
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  signal(SIGPIPE, SIG_DFL);
  if (strchr(image.argv[0], '/') != nullptr) {
    execve(image.argv[0], image.argv.data(), image.envp.data());
  } else {
    execvpe(image.argv[0], image.argv.data(), image.envp.data());
  }
  static const char kMessage[] = "exec failed\n";
  [[maybe_unused]] ssize_t ignored = write(2, kMessage, sizeof kMessage - 1);
  _exit(127);
}

// Waits for `pid` until the deadline; returns true and sets *status once it has ended.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int* status) {
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::string CommandResult::Describe() const {
  std::string text;
  if (!error.empty()) return "could not start: " + error;
  text = timedOut ? "timed out" : "exit status " + std::to_string(exitCode);
  return text + "; output:\n" + output;
}

CommandResult RunCommand(const std::vector<std::string>& argv, milliseconds timeout,
                         const std::string& input, const std::vector<std::string>& extraEnv) {
  CommandResult result;
  if (argv.empty()) {
    result.error = "empty command";
    return result;
  }
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.error = strerror(errno);
    return result;
  }
  if (pipe2(in, O_CLOEXEC) != 0) {
    result.error = strerror(errno);
    close(out[0]);
    close(out[1]);
    return result;
  }
  ExecImage image(argv, extraEnv);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) ExecChild(image, in[0], out[1], out[1], parent);
  close(out[1]);
  close(in[0]);
  if (pid < 0) {
    result.error = strerror(errno);
    close(out[0]);
    close(in[1]);
    return result;
  }
  auto deadline = Clock::now() + timeout;
  // Small inputs fit the pipe; a command that does not read them must not block us.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  if (!input.empty()) {
    [[maybe_unused]] ssize_t n = write(in[1], input.data(), input.size());
  }
  close(in[1]);
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    int left = RemainingMs(deadline);
    if (left == 0) {
      result.timedOut = true;
      break;
    }
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char chunk[4096];
    ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(chunk, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (result.timedOut || !WaitUntil(pid, Clock::now() + milliseconds(2000), &status)) {
    result.timedOut = true;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    result.exitCode = -1;
    return result;
  }
  result.exitCode = ExitCode(status);
  return result;
}

std::string TemporaryRoot() {
  // Read once: a test that points TMPDIR at a folder of its own, to watch what the component
  // leaves there, must not find the fixtures' folders in it.
  static const std::string root = [] {
    const char* value = std::getenv("TMPDIR");
    return std::string(value != nullptr && *value != '\0' ? value : "/tmp");
  }();
  return root;
}

PeerTempDir::PeerTempDir(std::string_view prefix) {
  std::string pattern = TemporaryRoot() + "/" + std::string(prefix) + "-XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
    // Servers that drop privileges (sshd for the test account) must reach files in here.
    chmod(path_.c_str(), 0755);
  }
}

PeerTempDir::~PeerTempDir() {
  if (path_.empty()) return;
  if (getenv("BVK_KEEP_PEERS") != nullptr) {
    fprintf(stderr, "kept peer folder %s\n", path_.c_str());
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool PeerProcess::Spawn(const std::vector<std::string>& argv, const std::string& stderrPath,
                        const std::vector<std::string>& extraEnv, std::string* error,
                        bool keepStdinOpen) {
  Stop();
  stderrPath_ = stderrPath;
  pending_.clear();
  exitStatus_ = -1;
  int errFd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in[2] = {-1, -1};
  if (keepStdinOpen) {
    if (pipe2(in, O_CLOEXEC) != 0) in[0] = in[1] = -1;
  } else {
    in[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  int childStdin = in[0];
  int out[2] = {-1, -1};
  if (errFd < 0 || childStdin < 0 || pipe2(out, O_CLOEXEC) != 0) {
    if (error) *error = std::string("cannot prepare the child: ") + strerror(errno);
    if (errFd >= 0) close(errFd);
    if (childStdin >= 0) close(childStdin);
    if (in[1] >= 0) close(in[1]);
    return false;
  }
  ExecImage image(argv, extraEnv);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) ExecChild(image, childStdin, out[1], errFd, parent);
  close(out[1]);
  close(errFd);
  close(childStdin);
  if (pid < 0) {
    if (error) *error = std::string("fork: ") + strerror(errno);
    close(out[0]);
    if (in[1] >= 0) close(in[1]);
    return false;
  }
  pid_ = pid;
  stdoutFd_ = out[0];
  stdinFd_ = in[1];
  return true;
}

bool PeerProcess::ReadLine(std::string* line, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      *line = pending_.substr(0, end);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      pending_.erase(0, end + 1);
      return true;
    }
    if (stdoutFd_ < 0) return false;
    int left = RemainingMs(deadline);
    if (left == 0) return false;
    pollfd p{stdoutFd_, POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char chunk[1024];
    ssize_t n = read(stdoutFd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(stdoutFd_);
      stdoutFd_ = -1;
      return false;
    }
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

bool PeerProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  exitStatus_ = r == pid_ ? ExitCode(status) : -1;
  pid_ = -1;
  return false;
}

int PeerProcess::Stop() {
  if (pid_ > 0) {
    int status = 0;
    kill(pid_, SIGTERM);
    if (!WaitUntil(pid_, Clock::now() + kStopGrace, &status)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      status = -1;
    }
    exitStatus_ = status == -1 ? -1 : ExitCode(status);
    pid_ = -1;
  }
  for (int* fd : {&stdoutFd_, &stdinFd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  return exitStatus_;
}

std::string PeerProcess::StderrTail(size_t maxBytes) const {
  return stderrPath_.empty() ? std::string() : FileTail(stderrPath_, maxBytes);
}

bool ReadWholeFile(const std::string& path, std::string* data) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  data->clear();
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    data->append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool WriteWholeFile(const std::string& path, std::string_view data, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  fchmod(fd, mode);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0;
}

std::string FileTail(const std::string& path, size_t maxBytes) {
  std::string data;
  if (!ReadWholeFile(path, &data)) return "(no output file " + path + ")";
  if (data.size() > maxBytes) data = "..." + data.substr(data.size() - maxBytes);
  return data;
}

std::string JsonString(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool LoopbackPortAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

int FreeLoopbackPort() {
  int port = -1;
  int fd = BindLoopback(port);
  if (fd < 0) return -1;
  close(fd);
  return port;
}

}  // namespace bvk::test
