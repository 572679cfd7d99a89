// The state of one SFTP operation in progress, held by the SFTP client in one place.
//
// TransferState is the per-operation block: reset when a method starts an operation and again
// when a transfer finishes or fails. OutstandingWrites counts the WRITE requests of an upload
// that the server has not answered yet; it outlives those resets, because acknowledgements of
// an abandoned upload still arrive after the operation has ended.
//
// Neither does any I/O: the engine opens, reads, writes and closes the local file and keeps its
// descriptor here.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>

#include "sftp/sftp_attributes.h"
#include "sftp/sftp_protocol.h"

namespace bvk {

inline constexpr int kNoLocalFile = -1;

// What `limit` holds for the kinds of transfer.
inline constexpr uint32_t kWholeFile = 0;
inline constexpr uint32_t kPositionalUpload = 1;
inline constexpr uint32_t kToEndOfFile = 0xFFFFFFFF;  // a positional download of size -1

struct TransferState {
  uint8_t handle[sftp::kMaxHandleLength] = {};
  uint32_t handleLength = 0;
  int localFile = kNoLocalFile;  // the engine closes it before the state is reset
  uint64_t total = 0;            // uploads: the local file's size; downloads: its size so far
  uint64_t localPosition = 0;    // bytes of the local file read (uploads) or written (downloads)
  uint64_t remotePosition = 0;   // uploads: offset of the next WRITE; positional: the start
  uint32_t limit = kWholeFile;   // positional downloads: the byte count asked for
  uint64_t downloadLength = 0;   // downloads: the target's size, or the length of the range
  SftpAttributes attributes;     // the last attributes decoded (STAT of the target)
  bool carry = false;            // text-mode upload: a CR held back from the previous block
  bool previousWasCr = false;    // text-mode download: the previous DATA ended with a CR

  void Reset() { *this = TransferState{}; }

  // Keeps the handle of a HANDLE reply. False, keeping nothing, for one longer than the
  // protocol's 256 bytes: a shortened handle would name another file or none.
  bool StoreHandle(std::string_view bytes) {
    if (bytes.size() > sizeof(handle)) return false;
    std::memcpy(handle, bytes.data(), bytes.size());
    handleLength = static_cast<uint32_t>(bytes.size());
    return true;
  }
  std::string_view Handle() const { return {reinterpret_cast<const char*>(handle), handleLength}; }
  bool HasLocalFile() const { return localFile != kNoLocalFile; }
};

// WRITE requests sent and not yet acknowledged. Each carries the local position reached after
// its block, reported as progress when its acknowledgement arrives (acknowledgements come in
// the order of the requests).
//
// When an upload ends early (a failure status, an abort) the writes still in flight are
// abandoned: their acknowledgements must neither fire progress nor continue the upload, and
// must not be taken for the answer to the next request. Abandon() remembers how many there are
// and the id they carry; the engine then advances the request id, so the next request carries
// another one, and drops every STATUS that Absorb() recognises.
class OutstandingWrites {
 public:
  void Sent(uint64_t localPositionAfter) {
    ++unanswered_;
    progress_.push_back(localPositionAfter);
  }

  // The next position to report, if any is queued.
  std::optional<uint64_t> TakeProgress() {
    if (progress_.empty()) return std::nullopt;
    const uint64_t position = progress_.front();
    progress_.pop_front();
    return position;
  }
  // Dropped by the completion of an operation: no further progress for what was sent.
  void ClearProgress() { progress_.clear(); }

  // One acknowledgement of the running upload arrived.
  void Acknowledged() {
    if (unanswered_ > 0) --unanswered_;
  }
  uint32_t Unanswered() const { return unanswered_; }

  void Abandon(uint32_t requestId) {
    abandoned_ += unanswered_;
    abandonedId_ = requestId;
    unanswered_ = 0;
    progress_.clear();
  }
  // True when a STATUS with `replyId` answers an abandoned write; it is then counted off.
  bool Absorb(uint32_t replyId) {
    if (abandoned_ == 0 || replyId != abandonedId_) return false;
    --abandoned_;
    return true;
  }
  uint32_t Abandoned() const { return abandoned_; }

 private:
  std::deque<uint64_t> progress_;
  uint32_t unanswered_ = 0;
  uint32_t abandoned_ = 0;
  uint32_t abandonedId_ = 0;
};

}  // namespace bvk
