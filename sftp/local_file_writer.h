// The bytes of a download on their way into the local file.
//
// Replies carry 32,732 bytes at a time, so a write per reply begins and ends inside a page of
// the file and the system takes the file a page at a time. Gathered here, the bytes reach the
// file in whole steps of kStep bytes at offsets that are multiples of kStep, which the system
// takes in large pieces at a fraction of the cost. The file is therefore behind the bytes
// received by less than one step until Flush(), which every end of a download calls:
// finished, failed, aborted or cut off. The replies to large READs are large pieces already
// and go to the file straight from the reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bvk {

class LocalFileWriter {
 public:
  static constexpr size_t kStep = 128 * 1024;
  // Pieces of at least this size are written straight when nothing is gathered.
  static constexpr size_t kDirectMinimum = 64 * 1024;

  // Bytes written from now on go to `fd`, whose position is `offset`.
  void Begin(int fd, uint64_t offset);
  // False when the file refused bytes (errno tells why); nothing is kept back then.
  bool Write(const char* bytes, size_t length);
  // Writes whatever is gathered. False when the file refused it.
  bool Flush();
  // Forgets the file, writing nothing, and gives the buffer back: a session that is not
  // downloading holds none (many idle sessions in one process add up).
  void End() {
    fd_ = -1;
    gathered_ = 0;
    buffer_.reset();
  }
  size_t Gathered() const { return gathered_; }

 private:
  bool WriteAll(const char* bytes, size_t length);
  bool WriteOut(size_t length);

  int fd_ = -1;
  uint64_t offset_ = 0;  // the file offset of the first byte gathered
  size_t gathered_ = 0;
  std::unique_ptr<char[]> buffer_;  // kStep bytes, made when a small piece first comes
};

}  // namespace bvk
