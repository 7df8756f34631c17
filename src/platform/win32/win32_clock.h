#pragma once

#include "platform/clock.h"

namespace tarvex::platform {

// The system's millisecond tick count, read to the millisecond, and sleeps that end on time.
//
// At the default timer resolution GetTickCount moves in steps of 15.625 ms and Sleep ends on such
// a step, which stretches the 5 ms poll sleeps to 15.6 ms, paces commands meant to be 80 ms apart
// 94 ms apart (or, with precise sleeps but a coarse tick, as little as 72 ms apart) and makes
// periodic messages of 10 ms run back to back or 25 ms apart. So NowMs reads the performance
// counter, anchored to GetTickCount at first use (the same milliseconds since system start, in
// 1 ms steps), and SleepMs waits on a high-resolution waitable timer (Windows 10 1803 and later;
// older systems fall back to Sleep). Neither raises the system-wide timer rate as
// timeBeginPeriod would.
class Win32Clock final : public Clock {
 public:
  uint32_t NowMs() override;
  // The performance counter since its first reading, in microseconds.
  uint64_t NowUs() override;
  void SleepMs(uint32_t ms) override;
};

}  // namespace tarvex::platform
