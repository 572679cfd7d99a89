/*
 * Tracks which parts of a byte range are unasked, in flight or waiting. NextRead proposes a READ,
 * Sent records it under its id, and Data or EndOfFile settles it. TakeReady must follow each Data,
 * since bytes in turn are held only as a view.
 */
#include "sftp/read_pipeline.h"

#include <algorithm>

namespace bvk {

void ReadPipeline::Begin(uint64_t from, uint64_t end, uint32_t block, uint32_t depth) {
  Clear();
  next_ = from;
  asked_ = from;
  end_ = std::max(from, end);
  block_ = std::max<uint32_t>(block, 1);
  depth_ = std::max<uint32_t>(depth, 1);
}

// Changes nothing, so until Sent is called the same READ is proposed again.
bool ReadPipeline::NextRead(Read& out) const {
  if (outstanding_.size() >= depth_) return false;
  if (!holes_.empty()) {
    out = holes_.front();
    return true;
  }
  if (asked_ >= end_) return false;
  out.position = asked_;
  // The last block shrinks to fit: range 0 to 100 with block 64 gives lengths 64 and 36.
  out.length = static_cast<uint32_t>(std::min<uint64_t>(block_, end_ - asked_));
  return true;
}

void ReadPipeline::Sent(uint32_t id, const Read& read) {
  if (!holes_.empty() && holes_.front().position == read.position &&
      holes_.front().length == read.length) {
    holes_.pop_front();
  } else {
    asked_ = read.position + read.length;
  }
  outstanding_[id] = read;
}

ReadPipeline::Outcome ReadPipeline::Data(uint32_t id, std::string_view bytes) {
  auto found = outstanding_.find(id);
  if (found == outstanding_.end()) return Outcome::kNotOurs;
  const Read read = found->second;
  // Erased before the checks, so a refused reply frees its slot too.
  outstanding_.erase(found);
  if (bytes.size() > read.length) return Outcome::kLongerThanAsked;
  // A READ beyond an end of file found meanwhile may still bring nothing.
  if (bytes.empty()) return read.position < end_ ? Outcome::kEmptyBeforeEnd : Outcome::kTaken;
  // With 1000 asked at 0 and 400 received, the hole is position 400, length 600.
  if (bytes.size() < read.length) {
    // A short reply, also in the middle of the file: the rest is asked for again.
    holes_.push_back(
        {read.position + bytes.size(), static_cast<uint32_t>(read.length - bytes.size())});
  }
  if (read.position == next_ && inTurn_.empty()) {
    inTurn_ = bytes;
  } else if (read.position + bytes.size() > next_) {
    std::string& kept = ahead_[read.position];
    // Bytes already kept at this position are replaced, so their size leaves the count first.
    held_ -= kept.size();
    kept.assign(bytes);
    held_ += kept.size();
  }
  DropBeyondEnd();
  return Outcome::kTaken;
}

ReadPipeline::Outcome ReadPipeline::EndOfFile(uint32_t id) {
  auto found = outstanding_.find(id);
  if (found == outstanding_.end()) return Outcome::kNotOurs;
  // Never below next_, or the unsigned end_ - next_ in TakeReady would wrap.
  end_ = std::max(next_, std::min(end_, found->second.position));
  outstanding_.erase(found);
  endedEarly_ = true;
  DropBeyondEnd();
  return Outcome::kTaken;
}

void ReadPipeline::DropBeyondEnd() {
  holes_.erase(std::remove_if(holes_.begin(), holes_.end(),
                              [&](const Read& hole) { return hole.position >= end_; }),
               holes_.end());
  // Holes at or past end_ are already gone, so this subtraction cannot wrap.
  for (Read& hole : holes_) {
    hole.length = static_cast<uint32_t>(std::min<uint64_t>(hole.length, end_ - hole.position));
  }
}

std::vector<uint32_t> ReadPipeline::ReleaseOutstanding() {
  std::vector<uint32_t> ids;
  ids.reserve(outstanding_.size());
  for (const auto& [id, read] : outstanding_) ids.push_back(id);
  outstanding_.clear();
  return ids;
}

}  // namespace bvk
