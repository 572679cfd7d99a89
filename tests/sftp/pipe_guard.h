// A bound on tests that hand a named pipe to a transfer: should the open of the pipe wait for
// the other end, that end comes after a while, so that the test ends and says what happened.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace bvk::test {

// Opening the pipe for reading and writing never waits and counts as both a reader and a
// writer, so it frees an open that waits in either direction.
class PipeOpenGuard {
 public:
  explicit PipeOpenGuard(const std::string& pipe)
      : thread_([this, pipe] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (ended_.wait_for(lock, std::chrono::seconds(5), [&] { return over_; })) return;
          fired_ = true;
          int fd = open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
          ended_.wait(lock, [&] { return over_; });
          if (fd >= 0) close(fd);
        }) {}
  ~PipeOpenGuard() { End(); }
  PipeOpenGuard(const PipeOpenGuard&) = delete;
  PipeOpenGuard& operator=(const PipeOpenGuard&) = delete;
  // Whether the other end had to come.
  bool End() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      over_ = true;
    }
    ended_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool over_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace bvk::test
