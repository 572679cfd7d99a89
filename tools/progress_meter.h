// The progress meter of transfers, in the form of OpenSSH's sftp: name, percent, bytes, rate
// and time left while it runs, the elapsed time at the end.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "tools/host_text.h"

namespace bvksftp {

// "9999KB", then "  10MB": a size keeps four digits before it moves to the next unit.
std::string MeterSize(double bytes);
// "  1.2MB/s": a rate, with one decimal.
std::string MeterRate(double bytesPerSecond);
int TerminalColumns();

// OpenSSH's sftp meter: name, percent, bytes, rate, time left; the elapsed time at the end.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  // Where the lines go and what time it is: the terminal and the clock, unless a test says.
  explicit ProgressMeter(std::function<void(const std::string&)> write = {},
                         std::function<Clock::time_point()> now = {})
      : write_(std::move(write)), now_(std::move(now)) {}

  // `already` bytes were there before this transfer (a resumed one): the rate and the time
  // left count only what moves now.
  void Start(const std::string& title, int64_t already) {
    title_ = PrintableName(title);
    started_ = Now();
    last_ = {};
    base_ = already;
    lastPosition_ = already;
    rate_ = 0;
    shown_ = false;
  }
  void Update(int64_t position, int64_t total, bool final) {
    if (title_.empty()) return;
    const auto now = Now();
    if (!final && shown_ && now - last_ < std::chrono::milliseconds(1000)) return;
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    if (shown_) {
      const double step = std::chrono::duration<double>(now - last_).count();
      if (step > 0) {
        const double current = double(position - lastPosition_) / step;
        rate_ = rate_ == 0 ? current : rate_ * 0.7 + current * 0.3;
      }
    } else if (elapsed > 0) {
      rate_ = double(std::max<int64_t>(0, position - base_)) / elapsed;
    }
    if (final && elapsed > 0) rate_ = double(std::max<int64_t>(0, position - base_)) / elapsed;
    last_ = now;
    lastPosition_ = position;
    const int percent = total > 0 ? int(std::min<int64_t>(100, position * 100 / total)) : 100;
    char timeText[32];
    if (final) {
      const long seconds = long(elapsed);
      snprintf(timeText, sizeof timeText, "  %02ld:%02ld    ", seconds / 60, seconds % 60);
    } else if (rate_ > 0 && total > position) {
      const long seconds = long(double(total - position) / rate_);
      if (seconds >= 100 * 3600) {
        snprintf(timeText, sizeof timeText, "   --:-- ETA");
      } else if (seconds >= 3600) {
        snprintf(timeText, sizeof timeText, "%2ld:%02ld:%02ld ETA", seconds / 3600,
                 (seconds / 60) % 60, seconds % 60);
      } else {
        snprintf(timeText, sizeof timeText, "   %02ld:%02ld ETA", seconds / 60, seconds % 60);
      }
    } else {
      snprintf(timeText, sizeof timeText, "   --:-- ETA");
    }
    const std::string tail = " " + std::to_string(percent) + "% " + MeterSize(double(position)) +
                             " " + MeterRate(rate_) + " " + timeText;
    const int columns = TerminalColumns();
    int nameWidth = columns - int(tail.size()) - 2;
    if (nameWidth < 1) nameWidth = 1;
    std::string name = title_;
    if (int(name.size()) > nameWidth) name = name.substr(name.size() - size_t(nameWidth));
    char line[512];
    snprintf(line, sizeof line, "\r%-*s%*s", nameWidth, name.c_str(), int(tail.size()) + 1,
             tail.c_str());
    Write(line);
    shown_ = true;
  }
  // A transfer that failed or was interrupted keeps the last line it showed, never a final
  // line claiming it ended.
  void End(int64_t position, int64_t total, bool succeeded) {
    if (title_.empty()) return;
    if (succeeded && (shown_ || position > 0 || total == 0)) Update(position, total, true);
    if (shown_) {
      Write("\n");
    }
    title_.clear();
    shown_ = false;
  }
  bool active() const { return !title_.empty(); }

 private:
  Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }
  void Write(const std::string& text) {
    if (write_) {
      write_(text);
    } else {
      fputs(text.c_str(), stdout);
      fflush(stdout);
    }
  }
  std::function<void(const std::string&)> write_;
  std::function<Clock::time_point()> now_;

  std::string title_;
  Clock::time_point started_{}, last_{};
  int64_t base_ = 0, lastPosition_ = 0;
  double rate_ = 0;
  bool shown_ = false;
};

}  // namespace bvksftp
