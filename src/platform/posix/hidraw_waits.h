// The time left of a bounded wait of the hidraw backend, as poll(2) takes it.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/clock.h"

namespace tarvex::platform {

// Milliseconds left of a wait of timeoutMs that began at `start`.
inline uint32_t MsLeft(Clock& clock, uint32_t start, uint32_t timeoutMs) {
  const uint32_t elapsed = TicksSince(clock.NowMs(), start);
  return elapsed >= timeoutMs ? 0u : timeoutMs - elapsed;
}

// The same, capped to poll's int range: a negative timeout would make poll wait for ever.
inline int PollMsLeft(Clock& clock, uint32_t start, uint32_t timeoutMs) {
  return static_cast<int>(std::min<uint32_t>(MsLeft(clock, start, timeoutMs), INT_MAX));
}

}  // namespace tarvex::platform
