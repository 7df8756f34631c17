#pragma once

#include "platform/clock.h"

namespace tarvex::platform {

// The tick count from CLOCK_MONOTONIC, in milliseconds, truncated to 32 bits.
class PosixClock final : public Clock {
 public:
  uint32_t NowMs() override;
  uint64_t NowUs() override;
  void SleepMs(uint32_t ms) override;
};

}  // namespace tarvex::platform
