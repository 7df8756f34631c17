/*
 * Implements Clock with CLOCK_MONOTONIC, which wall-clock changes do not move; each call reads the
 * clock afresh.
 */
#include "platform/posix/posix_clock.h"

#include <time.h>

#include <cerrno>

namespace tarvex::platform {

uint32_t PosixClock::NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                      static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Only the low 32 bits are kept, so the count wraps after 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(ms);
}

uint64_t PosixClock::NowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void PosixClock::SleepMs(uint32_t ms) {
  timespec rest{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the unslept rest back into rest, so a signal resumes the sleep instead of
  // restarting it.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

}  // namespace tarvex::platform
