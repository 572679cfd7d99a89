/*
 * Runs the thread's message loop in short slices until a condition holds or the time is up.
 */
#include "tests/support/message_pump.h"

#include <algorithm>

#include "bvk/loop.h"

namespace bvk::test {

void DispatchWaiting(int limit) {
  MSG message;
  // The limit ends the loop even when handlers keep posting new messages.
  for (int i = 0; i < limit && BvkPeekMessage(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
    BvkDispatchMessage(&message);
  }
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    // With 120 ms left this asks for 50, so done is checked again even if no message comes.
    BvkWaitMessage(static_cast<int>(std::min<long long>(left, 50)));
    DispatchWaiting();
  }
  return true;
}

void PumpFor(std::chrono::milliseconds span) {
  PumpUntil([] { return false; }, span);
}

}  // namespace bvk::test
