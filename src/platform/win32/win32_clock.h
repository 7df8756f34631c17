#pragma once

#include "platform/clock.h"

namespace tarvex::platform {

// GetTickCount for the tick, and sleeps on a high-resolution waitable timer where the system has
// one (Windows 10 1803 and later), so a 5 ms sleep lasts about 5 ms instead of a whole 15.6 ms
// scheduler tick; older systems fall back to Sleep.
class Win32Clock final : public Clock {
 public:
  uint32_t NowMs() override;
  void SleepMs(uint32_t ms) override;
};

}  // namespace tarvex::platform
