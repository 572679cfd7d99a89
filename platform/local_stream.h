// A stream socket to a local (Unix-domain) service, used in blocking steps that each end by a
// deadline: the component's conversation with an authentication agent is a few short
// request-and-answer exchanges on the same machine, and it must never outlast the time the host
// allowed for the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace bvk {

class LocalStream {
 public:
  using Clock = std::chrono::steady_clock;

  LocalStream() = default;
  ~LocalStream();
  LocalStream(const LocalStream&) = delete;
  LocalStream& operator=(const LocalStream&) = delete;

  // Connects to the socket at `path`. False with *why set ("no such file", "connection
  // refused", "no answer in time" ...).
  bool Open(const std::string& path, Clock::time_point deadline, std::string* why);
  // Sends all `length` bytes, or fails with *why set.
  bool WriteAll(const void* bytes, size_t length, Clock::time_point deadline, std::string* why);
  // Receives exactly `length` bytes, or fails with *why set (the peer closed, or the deadline
  // passed first).
  bool ReadExactly(void* bytes, size_t length, Clock::time_point deadline, std::string* why);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  // Waits until the socket is ready for `events` (poll flags); false when the deadline passed.
  bool WaitFor(short events, Clock::time_point deadline) const;

  int fd_ = -1;
};

}  // namespace bvk
