// A program on a pseudo-terminal of its own, driven as a person at a terminal would: read
// until a text appears (with a deadline), type a line or a control character, wait for the
// end. The program is its own session leader, so /dev/tty is this terminal; it is killed by
// its process id when the object goes.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace bvk::test {

class PtySession {
 public:
  PtySession(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      std::vector<char*> args, vars;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      // The given variables replace the inherited ones of the same name.
      for (char** e = environ; *e != nullptr; ++e) {
        const std::string inherited(*e);
        bool replaced = false;
        for (const std::string& given : env) {
          replaced = replaced || inherited.compare(0, inherited.find('=') + 1, given, 0,
                                                   given.find('=') + 1) == 0;
        }
        if (!replaced) vars.push_back(*e);
      }
      for (const std::string& e : env) vars.push_back(const_cast<char*>(e.c_str()));
      vars.push_back(nullptr);
      execve(args[0], args.data(), vars.data());
      _exit(127);
    }
  }
  ~PtySession() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }

  // Reads until `text` has appeared after what earlier calls consumed; false at the deadline
  // or when the program has closed the terminal.
  bool Expect(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      const size_t at = output_.find(text, consumed_);
      if (at != std::string::npos) {
        consumed_ = at + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(int(left.count()))) return false;
    }
  }
  void Type(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(master_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }
  // Waits for the program's end; its exit status, or -1 at the deadline or on a signal.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (status_ < 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
        break;
      }
      ReadSome(50);
    }
    while (ReadSome(0)) {
    }
    return status_ >= 0 && status_ < 1000 ? status_ : -1;
  }
  // Everything the program wrote to the terminal so far.
  const std::string& output() const { return output_; }
  std::string rest() const { return output_.substr(consumed_); }

 private:
  bool ReadSome(int milliseconds) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, milliseconds) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once the program has closed its side
    output_.append(buffer, size_t(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  std::string output_;
  size_t consumed_ = 0;
};

}  // namespace bvk::test
