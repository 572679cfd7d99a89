// ReadPipeline: the bookkeeping of a download with many READs outstanding. It hands out the
// READs to send (the holes short replies left first, then fresh blocks), takes each reply by
// its request id in whatever order they come, and gives the bytes back in file order. It does
// no I/O; the engine sends the READs and writes what comes out.
//
// Positions are stream positions: the first byte of the range is `from`, the remote offset of
// a position is position + base. Memory stays bounded by the READs outstanding: bytes that
// arrive ahead of the next position wait here, and no more READs are handed out than `depth`.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace bvk {

class ReadPipeline {
 public:
  struct Read {
    uint64_t position = 0;  // stream position of the first byte asked for
    uint32_t length = 0;
  };

  enum class Outcome {
    kTaken,            // stored; ready bytes may be waiting
    kNotOurs,          // no outstanding READ carries this id
    kLongerThanAsked,  // more bytes than the READ asked for: the reply is refused
    kEmptyBeforeEnd,   // no bytes although the end is not reached: the reply is refused
  };

  // A fresh range [from, end): READs of `block` bytes, at most `depth` outstanding.
  void Begin(uint64_t from, uint64_t end, uint32_t block, uint32_t depth);
  void Clear() { *this = ReadPipeline{}; }

  // The next READ to send now, if any: false when `depth` are outstanding or nothing is left
  // to ask for. The caller sends it and calls Sent with the id it carried.
  bool NextRead(Read& out) const;
  void Sent(uint32_t id, const Read& read);

  // A DATA reply for `id`. Bytes for the next position are not copied: the pipeline keeps a
  // view of them, which the caller's TakeReady right after hands out while `bytes` still
  // lives. Bytes that came before their turn are copied and wait.
  Outcome Data(uint32_t id, std::string_view bytes);
  // An EOF status for `id`: the file ends before that READ's position, short of the range the
  // download was sized for. The bytes before it are still handed out; EndedEarly tells.
  Outcome EndOfFile(uint32_t id);

  // The bytes at the next position, if they have arrived: handed out by `deliver` in order, as
  // one or more pieces; the next position advances by what was delivered. `deliver` returns
  // false to stop (a local write failed).
  template <typename Deliver>
  bool TakeReady(Deliver&& deliver);

  // Every byte of the range (up to an end of file found on the way) has been handed out.
  bool Done() const { return next_ >= end_; }
  // An end of file came before the range's end: the download is short and fails once Done.
  bool EndedEarly() const { return endedEarly_; }
  uint64_t NextPosition() const { return next_; }
  uint64_t End() const { return end_; }
  bool Owns(uint32_t id) const { return outstanding_.count(id) != 0; }
  uint32_t Outstanding() const { return static_cast<uint32_t>(outstanding_.size()); }
  // The ids still unanswered (to be dropped when they come); the pipeline forgets them.
  std::vector<uint32_t> ReleaseOutstanding();
  // Bytes waiting ahead of the next position.
  size_t Held() const { return held_; }

 private:
  void DropBeyondEnd();

  uint64_t next_ = 0;   // the next position to hand out
  uint64_t asked_ = 0;  // fresh READs have asked up to here
  uint64_t end_ = 0;    // the range's end, lowered by an end of file
  uint32_t block_ = 0;
  uint32_t depth_ = 1;
  std::map<uint32_t, Read> outstanding_;   // by request id
  std::deque<Read> holes_;                 // parts short replies left out, asked again first
  std::map<uint64_t, std::string> ahead_;  // bytes that came before their turn, by position
  std::string_view inTurn_;                // bytes of the reply just taken, for next_
  size_t held_ = 0;
  bool endedEarly_ = false;
};

template <typename Deliver>
bool ReadPipeline::TakeReady(Deliver&& deliver) {
  std::string_view inTurn = inTurn_;
  inTurn_ = {};
  if (end_ - next_ < inTurn.size()) inTurn = inTurn.substr(0, static_cast<size_t>(end_ - next_));
  if (!inTurn.empty()) {
    if (!deliver(inTurn)) return false;
    next_ += inTurn.size();
  }
  for (auto it = ahead_.begin(); it != ahead_.end() && it->first <= next_;) {
    const uint64_t position = it->first;
    std::string& bytes = it->second;
    const uint64_t stop = position + bytes.size();
    if (stop > next_) {
      std::string_view fresh(bytes);
      fresh.remove_prefix(static_cast<size_t>(next_ - position));
      if (end_ - next_ < fresh.size()) fresh = fresh.substr(0, static_cast<size_t>(end_ - next_));
      if (!fresh.empty() && !deliver(fresh)) return false;
      next_ += fresh.size();
    }
    held_ -= bytes.size();
    it = ahead_.erase(it);
  }
  return true;
}

}  // namespace bvk
