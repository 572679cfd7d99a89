#include "tools/progress_meter.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace bvksftp {

// Sizes and rates in the units of OpenSSH's progress meter (powers of 1024): a size keeps four
// digits before it moves to the next unit ("9999KB", then "  10MB"); a rate has one decimal.
std::string MeterSize(double bytes) {
  static const char kUnits[] = " KMGT";
  int64_t value = int64_t(bytes);
  int unit = 0;
  while (value >= 10000 && kUnits[unit + 1] != 0) {
    value = (value + 512) / 1024;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, "%4lld%c%s", static_cast<long long>(value), kUnits[unit],
           unit > 0 ? "B" : " ");
  return text;
}

std::string MeterRate(double bytesPerSecond) {
  static const char kUnits[] = " KMGT";
  int64_t value = int64_t(bytesPerSecond) * 100;
  int unit = 0;
  while (value >= 100 * 1000 && kUnits[unit + 1] != 0) {
    value = (value + 512) / 1024;
    ++unit;
  }
  if (unit == 0) {
    value = (value + 512) / 1024;
    unit = 1;
  }
  char text[32];
  snprintf(text, sizeof text, "%3lld.%1lld%cB/s", static_cast<long long>((value + 5) / 100),
           static_cast<long long>((value + 5) / 10 % 10), kUnits[unit]);
  return text;
}

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

}  // namespace bvksftp
