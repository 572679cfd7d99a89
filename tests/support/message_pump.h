// The test programs' own message loop: dispatches what waits on the calling thread's queue,
// always within a time limit.
#pragma once

#include <chrono>
#include <functional>

namespace bvk::test {

// Dispatches what waits on the calling thread's queue now, at most `limit` messages.
void DispatchWaiting(int limit = 1000);

// Pumps the calling thread's loop until `done` holds or `limit` passes; whether it held.
// `done` is asked before anything is dispatched.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Pumps for `span`, so that a notification that should not come has had its chance.
void PumpFor(std::chrono::milliseconds span);

}  // namespace bvk::test
