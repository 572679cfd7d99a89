// Keepalive probes (OpenSSH's ServerAliveInterval): at every tick of the interval without a
// message from the server, one global request "keepalive@openssh.com" with want-reply goes
// out. A server that lives answers it (RFC 4254 §4: success or failure, both count) or sends
// anything else; after `countMax` probes in a row without a word back the connection is dead.
// An IGNORE message would not do: it asks for no answer, so silence would prove nothing.
#pragma once

namespace bvk {

class KeepAlive {
 public:
  static constexpr const char* kRequestName = "keepalive@openssh.com";
  // The most seconds between probes, and the most probes without an answer.
  static constexpr int kMaxInterval = 86400;
  static constexpr int kMaxCount = 1000;

  enum class Step { kNothing, kSendProbe, kGiveUp };

  KeepAlive(int intervalSeconds, int countMax)
      : interval_(intervalSeconds), countMax_(countMax < 1 ? 1 : countMax) {}

  bool Enabled() const { return interval_ > 0; }
  int IntervalSeconds() const { return interval_; }
  int Unanswered() const { return unanswered_; }

  // A message came from the server.
  void Heard() { heard_ = true; }

  // One interval has passed.
  Step Tick() {
    if (heard_) {
      heard_ = false;
      unanswered_ = 0;
      return Step::kNothing;
    }
    if (unanswered_ >= countMax_) return Step::kGiveUp;
    ++unanswered_;
    return Step::kSendProbe;
  }

 private:
  int interval_;
  int countMax_;
  int unanswered_ = 0;
  bool heard_ = false;
};

}  // namespace bvk
