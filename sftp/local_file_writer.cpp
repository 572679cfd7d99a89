#include "sftp/local_file_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/byte_buffer.h"

namespace bvk {

void LocalFileWriter::Begin(int fd, uint64_t offset) {
  fd_ = fd;
  offset_ = offset;
  gathered_ = 0;
}

bool LocalFileWriter::WriteAll(const char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = write(fd_, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool LocalFileWriter::WriteOut(size_t length) {
  if (!WriteAll(buffer_.get(), length)) {
    gathered_ = 0;
    return false;
  }
  gathered_ -= length;
  offset_ += length;
  if (gathered_ != 0) std::memmove(buffer_.get(), buffer_.get() + length, gathered_);
  return true;
}

bool LocalFileWriter::Write(const char* bytes, size_t length) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // Large pieces (the replies to large READs) go to the file as they are: gathering them
  // would only copy them once more.
  if (gathered_ == 0 && length >= kDirectMinimum) {
    if (!WriteAll(bytes, length)) return false;
    offset_ += length;
    return true;
  }
  if (!buffer_) buffer_ = std::make_unique<char[]>(kStep);
  while (length > 0) {
    const size_t piece = std::min(length, kStep - gathered_);
    CopyBytes(buffer_.get() + gathered_, bytes, piece);
    gathered_ += piece;
    bytes += piece;
    length -= piece;
    // Out go the bytes up to the next step boundary once they reach it; a full buffer always
    // does, as it holds a whole step.
    const uint64_t boundary = (offset_ / kStep + 1) * kStep;
    if (offset_ + gathered_ >= boundary && !WriteOut(static_cast<size_t>(boundary - offset_))) {
      return false;
    }
  }
  return true;
}

bool LocalFileWriter::Flush() {
  if (fd_ < 0 || gathered_ == 0) return true;
  return WriteOut(gathered_);
}

}  // namespace bvk
