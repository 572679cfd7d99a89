// The transfer meter on its own, with a clock the test moves: the units of its sizes and
// rates, the rate of a resumed transfer counted from what moves now, and a transfer that fails
// keeping the last line it showed instead of a final one.
#include "tools/progress_meter.h"

#include <gtest/gtest.h>

#include <string>

namespace bvksftp {
namespace {

using std::chrono::milliseconds;

struct Unit {
  double value;
  const char* size;  // MeterSize
  const char* rate;  // MeterRate of the same number, per second
};

TEST(MeterUnits, KeepFourDigitsThenMoveOn) {
  const Unit kUnits[] = {
      {0, "   0  ", "  0.0KB/s"},
      {9999, "9999  ", "  9.8KB/s"},
      {10000, "  10KB", "  9.8KB/s"},
      {99.0 * 1024 * 1024, "  99MB", " 99.0MB/s"},
      {9999.0 * 1024, "9999KB", "  9.8MB/s"},
      {10000.0 * 1024, "  10MB", "  9.8MB/s"},
      {3.0 * 1024 * 1024 * 1024, "3072MB", "  3.0GB/s"},
  };
  for (const Unit& u : kUnits) {
    EXPECT_EQ(MeterSize(u.value), u.size) << u.value;
    EXPECT_EQ(MeterRate(u.value), u.rate) << u.value;
  }
}

struct MeterRun {
  std::string out;
  ProgressMeter::Clock::time_point now{};
  ProgressMeter meter{[this](const std::string& text) { out += text; }, [this] { return now; }};
  void After(milliseconds step) { now += step; }
};

// A resumed download of 1 GiB with 900 MiB in place, 12 MiB moving each second: the rate is
// 12 MiB/s from the first line on, and the time left follows from it.
TEST(Meter, ResumedTransferCountsOnlyWhatMoves) {
  MeterRun run;
  const int64_t there = 900LL << 20, total = 1LL << 30;
  run.meter.Start("big.img", there);
  run.After(milliseconds(1000));
  run.meter.Update(there + (12 << 20), total, false);
  EXPECT_NE(run.out.find(" 12.0MB/s"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("00:09 ETA"), std::string::npos) << run.out;
  run.After(milliseconds(1000));
  run.meter.Update(there + (24 << 20), total, false);
  EXPECT_EQ(run.out.find("GB/s"), std::string::npos) << run.out;
  EXPECT_NE(run.out.rfind(" 12.0MB/s"), run.out.find(" 12.0MB/s")) << run.out;
}

// A failure or an interrupt leaves the last line as it was (and ends it); only a transfer
// that succeeded gets its final line, with 100%.
TEST(Meter, FailedTransferShowsNoFinalLine) {
  for (bool succeeded : {false, true}) {
    MeterRun run;
    run.meter.Start("f.bin", 0);
    run.After(milliseconds(1500));
    run.meter.Update(1000, 4000, false);
    run.meter.End(1000, 4000, succeeded);
    EXPECT_EQ(run.out.find("100%") != std::string::npos, false) << run.out;
    EXPECT_EQ(run.out.back(), '\n') << run.out;
  }
  MeterRun silent;
  silent.meter.Start("f.bin", 0);
  silent.meter.End(0, 0, false);
  EXPECT_EQ(silent.out, "") << "a transfer that failed at once showed a line";
  MeterRun whole;
  whole.meter.Start("f.bin", 0);
  whole.After(milliseconds(300));
  whole.meter.End(4000, 4000, true);
  EXPECT_NE(whole.out.find("100%"), std::string::npos) << whole.out;
}

}  // namespace
}  // namespace bvksftp
