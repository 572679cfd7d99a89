// The message loop: posting, peeking by window and range, timers, destroyed windows, waits and
// thread ownership.
#include "bvk/loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A window that records what is dispatched to it.
struct Recorder {
  std::vector<MSG> seen;
  HWND window = nullptr;

  // The window keeps the address of this object as its user data, so a Recorder must not be copied
  // or moved.
  Recorder() { window = BvkCreateWindow(&Procedure, this); }
  // Runs before the members are destroyed, so no dispatch through the window can reach a dead
  // list.
  ~Recorder() { BvkDestroyWindow(window); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Finds its Recorder through the user data slot, as the callback itself carries no object. It
  // returns 1 where the default procedure returns 0, so a test can tell from the result of a
  // dispatch which of them answered.
  static LRESULT Procedure(HWND window, UINT message, WPARAM first, LPARAM second) {
    auto* self = static_cast<Recorder*>(BvkGetWindowUserData(window));
    if (self == nullptr) return BvkDefWindowProc(window, message, first, second);
    self->seen.push_back(MSG{window, message, first, second});
    return 1;
  }
};

// Takes every waiting message off the calling thread's queue.
std::vector<MSG> Drain() {
  std::vector<MSG> taken;
  MSG message;
  // The cap ends the loop even if something, such as a running timer, keeps producing messages.
  while (taken.size() < 1000 && BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
    taken.push_back(message);
  }
  return taken;
}

std::vector<UINT> Numbers(const std::vector<MSG>& messages) {
  std::vector<UINT> numbers;
  for (const MSG& message : messages) numbers.push_back(message.message);
  return numbers;
}

TEST(Loop, PostedMessagesComeInOrderWithTheirValues) {
  Recorder a;
  ASSERT_NE(a.window, nullptr);
  for (UINT i = 0; i < 5; ++i) {
    // The cast comes before the minus sign: for i = 3 this gives -3, while negating the unsigned
    // value first would give 4294967293.
    ASSERT_TRUE(BvkPostMessage(a.window, WM_USER + i, i * 10, -static_cast<LPARAM>(i)));
  }
  MSG message;
  for (UINT i = 0; i < 5; ++i) {
    ASSERT_TRUE(BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.hwnd, a.window);
    EXPECT_EQ(message.message, WM_USER + i);
    EXPECT_EQ(message.wParam, i * 10);
    EXPECT_EQ(message.lParam, -static_cast<LPARAM>(i));
    EXPECT_EQ(BvkDispatchMessage(&message), 1);
  }
  EXPECT_FALSE(BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(a.seen.size(), 5u);
}

TEST(Loop, PeekFiltersByWindowAndRange) {
  Recorder a;
  Recorder b;
  struct Case {
    // A range of 0 to 0 means no filter on the number, and a null window means any window. The
    // last two fields are compared only when found is true.
    const char* name;
    HWND window;
    UINT min;
    UINT max;
    UINT flags;
    bool found;
    HWND expectWindow;
    UINT expectNumber;
  };
  // Queue: a:1030, b:1026, a:1025, b:300.
  const Case cases[] = {
      {"any message", nullptr, 0, 0, PM_NOREMOVE, true, a.window, 1030},
      {"range skips earlier ones", nullptr, 1025, 1027, PM_NOREMOVE, true, b.window, 1026},
      {"window and range", a.window, 1025, 1027, PM_NOREMOVE, true, a.window, 1025},
      {"window only", b.window, 0, 0, PM_NOREMOVE, true, b.window, 1026},
      {"range with nothing in it", nullptr, 2000, 3000, PM_NOREMOVE, false, nullptr, 0},
      {"window without match in range", b.window, 1027, 1100, PM_NOREMOVE, false, nullptr, 0},
      {"single number", nullptr, 300, 300, PM_NOREMOVE, true, b.window, 300},
  };
  // The posting order matters, since several rows expect the earliest match in the queue. No row
  // removes anything, so each one sees the same four messages.
  ASSERT_TRUE(BvkPostMessage(a.window, 1030, 0, 0));
  ASSERT_TRUE(BvkPostMessage(b.window, 1026, 0, 0));
  ASSERT_TRUE(BvkPostMessage(a.window, 1025, 0, 0));
  ASSERT_TRUE(BvkPostMessage(b.window, 300, 0, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MSG message{};
    EXPECT_EQ(BvkPeekMessage(&message, c.window, c.min, c.max, c.flags) != 0, c.found);
    if (c.found) {
      EXPECT_EQ(message.hwnd, c.expectWindow);
      EXPECT_EQ(message.message, c.expectNumber);
    }
  }
  // Removing by range takes just that message; the rest keep their order.
  MSG message;
  ASSERT_TRUE(BvkPeekMessage(&message, nullptr, 1025, 1027, PM_REMOVE));
  // 1026 was posted before 1025, so it is taken first: the range only filters, and the order of
  // posting decides.
  EXPECT_EQ(message.message, 1026u);
  EXPECT_EQ(Numbers(Drain()), (std::vector<UINT>{1030, 1025, 300}));
}

TEST(Loop, MessagesForADestroyedWindowAreDropped) {
  Recorder keep;
  HWND gone = BvkCreateWindow(&Recorder::Procedure, nullptr);
  ASSERT_NE(gone, nullptr);
  // Posted while the window still exists, so the call succeeds; destroying the window must then
  // take the message out of the queue again.
  ASSERT_TRUE(BvkPostMessage(gone, WM_USER, 1, 0));
  ASSERT_TRUE(BvkPostMessage(keep.window, WM_USER, 2, 0));
  ASSERT_TRUE(BvkDestroyWindow(gone));

  EXPECT_FALSE(BvkIsWindow(gone));
  EXPECT_FALSE(BvkDestroyWindow(gone));
  EXPECT_FALSE(BvkPostMessage(gone, WM_USER, 3, 0));
  EXPECT_EQ(BvkGetWindowUserData(gone), nullptr);
  EXPECT_EQ(BvkGetWindowThreadId(gone), 0u);
  EXPECT_EQ(BvkSetTimer(gone, 1, 10), 0u);

  // Of the three messages only the one for the surviving window is left: the first was dropped
  // with its window and the third was refused.
  std::vector<MSG> left = Drain();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].hwnd, keep.window);
  // A message taken before its window went away is dispatched to nobody.
  MSG stale{gone, WM_USER, 0, 0};
  EXPECT_EQ(BvkDispatchMessage(&stale), 0);
  // Handles are not reused.
  HWND next = BvkCreateWindow(&Recorder::Procedure, nullptr);
  EXPECT_NE(next, gone);
  BvkDestroyWindow(next);
}

TEST(Loop, UserDataSlotReadsBackWhatWasStored) {
  int value = 0;
  HWND window = BvkCreateWindow(&Recorder::Procedure, &value);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(BvkGetWindowUserData(window), &value);
  BvkSetWindowUserData(window, nullptr);
  EXPECT_EQ(BvkGetWindowUserData(window), nullptr);
  // Without an object the procedure answers like the default procedure.
  ASSERT_TRUE(BvkPostMessage(window, WM_USER, 0, 0));
  MSG message;
  ASSERT_TRUE(BvkPeekMessage(&message, window, 0, 0, PM_REMOVE));
  EXPECT_EQ(BvkDispatchMessage(&message), 0);
  BvkDestroyWindow(window);
  EXPECT_EQ(BvkCreateWindow(nullptr, nullptr), nullptr);
}

TEST(Loop, PostingFromAnotherThreadWakesTheWait) {
  Recorder a;
  EXPECT_FALSE(BvkWaitMessage(0));  // nothing waits
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    // Gives the main thread time to enter its wait, so that the post has to wake it and is not
    // simply found in the queue.
    std::this_thread::sleep_for(50ms);
    posted = BvkPostMessage(a.window, WM_USER + 7, 7, 0) != 0;
  });
  bool woke = false;
  // The wait returns early once the message arrives; the bound only guards a broken wake-up.
  for (int i = 0; i < 10 && !woke; ++i) woke = BvkWaitMessage(1000);
  // Joined before any assertion can leave the test, and before the window that the thread posts to
  // is destroyed.
  poster.join();
  EXPECT_TRUE(posted);
  ASSERT_TRUE(woke);
  MSG message;
  ASSERT_TRUE(BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_USER + 7u);
}

TEST(Loop, EachThreadHasItsOwnQueue) {
  Recorder mine;
  HWND theirs = nullptr;
  uint64_t theirThread = 0;
  std::atomic<bool> done{false};
  std::atomic<int> theirCount{0};
  std::atomic<bool> ready{false};
  std::thread other([&] {
    theirs = BvkCreateWindow(&Recorder::Procedure, nullptr);
    theirThread = BvkGetCurrentThreadId();
    // Set last: the window handle and thread number are plain variables, and the main thread may
    // read them only after it has seen this flag.
    ready = true;
    // Pump until told to stop; count what arrives for the window of this thread.
    for (int i = 0; i < 500 && !done; ++i) {
      MSG message;
      while (BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.hwnd == theirs) ++theirCount;
      }
      // The short bound lets the loop look at the stop flag again even if no message arrives.
      BvkWaitMessage(10);
    }
    BvkDestroyWindow(theirs);
  });
  for (int i = 0; i < 500 && !ready; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(ready);
  EXPECT_EQ(BvkGetWindowThreadId(mine.window), BvkGetCurrentThreadId());
  EXPECT_EQ(BvkGetWindowThreadId(theirs), theirThread);
  EXPECT_NE(theirThread, BvkGetCurrentThreadId());
  ASSERT_TRUE(BvkPostMessage(theirs, WM_USER, 0, 0));
  MSG message;
  EXPECT_FALSE(BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE));  // not on this thread
  // Stops the pump only once the message was counted, or after 500 short sleeps. Setting the flag
  // earlier could end the thread with the message still in its queue.
  for (int i = 0; i < 500 && theirCount == 0; ++i) std::this_thread::sleep_for(1ms);
  done = true;
  other.join();
  EXPECT_EQ(theirCount, 1);
}

TEST(Loop, WindowsOfAFinishedThreadAreGone) {
  HWND left = nullptr;
  // The join in the same statement makes the handle readable here. The thread never destroys its
  // window, so only its end can have removed it.
  std::thread([&] { left = BvkCreateWindow(&Recorder::Procedure, nullptr); }).join();
  ASSERT_NE(left, nullptr);
  EXPECT_FALSE(BvkIsWindow(left));
  EXPECT_FALSE(BvkPostMessage(left, WM_USER, 0, 0));
}

TEST(Loop, TimerTicksOnlyWhenNothingElseWaitsAndNeverPilesUp) {
  Recorder a;
  ASSERT_NE(BvkSetTimer(a.window, 5, 0), 0u);  // raised to the minimum period
  ASSERT_TRUE(BvkPostMessage(a.window, WM_USER, 0, 0));
  // Let many periods pass without pumping.
  std::this_thread::sleep_for(60ms);
  MSG message;
  // The timer has been due for most of the sleep, yet the posted message comes first.
  ASSERT_TRUE(BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_USER));
  // Looking without removing leaves the tick in place.
  ASSERT_TRUE(BvkPeekMessage(&message, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_TIMER));
  ASSERT_TRUE(BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(message.hwnd, a.window);
  // The timer's number arrives in wParam, which is how ticks of several timers on one window are
  // told apart.
  EXPECT_EQ(message.wParam, 5u);
  // One tick however long it was overdue.
  EXPECT_FALSE(BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
  // A range without WM_TIMER never yields it.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(BvkPeekMessage(&message, nullptr, WM_USER, WM_USER + 3, PM_REMOVE));
  ASSERT_TRUE(BvkKillTimer(a.window, 5));
  EXPECT_FALSE(BvkKillTimer(a.window, 5));
  // The tick that was due is gone with the timer.
  EXPECT_FALSE(BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST(Loop, WaitEndsAtTheTimerAndTimersAreKeptPerWindowAndNumber) {
  Recorder a;
  Recorder b;
  // Number 1 is used on both windows and window a has two timers, so a table keyed by only the
  // number or only the window would lose one of the three.
  ASSERT_NE(BvkSetTimer(a.window, 1, 20), 0u);
  ASSERT_NE(BvkSetTimer(a.window, 2, 20), 0u);
  ASSERT_NE(BvkSetTimer(b.window, 1, 20), 0u);
  std::vector<std::pair<HWND, WPARAM>> ticks;
  for (int i = 0; i < 100 && ticks.size() < 3; ++i) {
    ASSERT_TRUE(BvkWaitMessage(2000));  // a timer ends the wait; no time-out is needed
    MSG message;
    while (BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
      ASSERT_EQ(message.message, static_cast<UINT>(WM_TIMER));
      ticks.emplace_back(message.hwnd, message.wParam);
      // Stopped at its first tick, so that each timer appears once. Left running, one timer could
      // tick again and spoil the comparison.
      BvkKillTimer(message.hwnd, message.wParam);
    }
  }
  // All three periods are equal, so the order of the ticks is left open and both lists are sorted
  // before comparing.
  std::sort(ticks.begin(), ticks.end());
  std::vector<std::pair<HWND, WPARAM>> expected{{a.window, 1}, {a.window, 2}, {b.window, 1}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ticks, expected);
  // All stopped: a short wait times out.
  EXPECT_FALSE(BvkWaitMessage(30));
}

TEST(Loop, DestroyingAWindowStopsItsTimers) {
  HWND window = BvkCreateWindow(&Recorder::Procedure, nullptr);
  ASSERT_NE(BvkSetTimer(window, 1, 10), 0u);
  // Longer than the period, so a tick is already due when the window is destroyed. Neither the
  // peek nor the wait may report it afterwards.
  std::this_thread::sleep_for(20ms);
  BvkDestroyWindow(window);
  MSG message;
  EXPECT_FALSE(BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(BvkWaitMessage(30));
}

TEST(Loop, GetMessageDispatchesUntilQuit) {
  Recorder a;
  ASSERT_TRUE(BvkPostMessage(a.window, WM_USER, 0, 0));
  ASSERT_TRUE(BvkPostMessage(a.window, WM_USER + 1, 0, 0));
  BvkPostQuitMessage(3);
  MSG message;
  int turns = 0;
  // BvkGetMessage returns zero for WM_QUIT but still fills in the message. The loop thus turns
  // twice for the two posts, and the exit code 3 can be read from wParam afterwards.
  while (turns < 10 && BvkGetMessage(&message, nullptr, 0, 0)) {
    BvkDispatchMessage(&message);
    ++turns;
  }
  EXPECT_EQ(turns, 2);
  EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(message.wParam, 3u);
  EXPECT_EQ(Numbers(a.seen), (std::vector<UINT>{WM_USER, WM_USER + 1}));
}

TEST(Loop, GetMessageWithARangeWaitsForAMatchingMessage) {
  Recorder a;
  // Keeps the queue from being empty, so the call below must go on waiting past a message that
  // does not match instead of returning it or giving up.
  ASSERT_TRUE(BvkPostMessage(a.window, WM_USER + 9, 0, 0));  // outside the range asked for
  std::thread poster([&] {
    std::this_thread::sleep_for(30ms);
    BvkPostMessage(a.window, WM_USER + 1, 0, 0);
  });
  MSG message;
  EXPECT_TRUE(BvkGetMessage(&message, nullptr, WM_USER + 1, WM_USER + 3));
  poster.join();
  EXPECT_EQ(message.message, WM_USER + 1u);
  // The message outside the range was passed over, not discarded, and is still there to be
  // drained.
  EXPECT_EQ(Numbers(Drain()), (std::vector<UINT>{WM_USER + 9}));
}

}  // namespace
