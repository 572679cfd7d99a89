// The answer of an SSH message handler to the dispatcher that called it.
#pragma once

#include <cstdint>

#include "base/error_numbers.h"

namespace bvk {

// kHandlerContinue (0): go on with the next message. kHandlerStop (-1): stop without touching
// the session again, because the host released the component or the session inside an event.
// Any positive value: end the attempt with that error code through the connection-failure path.
using HandlerResult = int32_t;
inline constexpr HandlerResult kHandlerContinue = 0;
inline constexpr HandlerResult kHandlerStop = -1;

}  // namespace bvk
