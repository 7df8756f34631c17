// The 32-bit millisecond tick count and sleeping. Every timeout, schedule and age in the library
// is taken from here and compared as a difference of two ticks, so the wrap does not matter.
// A microsecond reading beside it stamps messages where J2534-1 asks for microseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tarvex::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t NowMs() = 0;
  // Microseconds of the same monotonic time, in microsecond steps; not tied to NowMs's value.
  virtual uint64_t NowUs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;

  // Waits on `cv` (with `lock` held) until `ready` is true or timeoutMs have passed, and returns
  // `ready`. A manual clock moves its own time on instead of waiting.
  virtual bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       uint32_t timeoutMs, const std::function<bool()>& ready) {
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }
};

// Milliseconds from `from` to `to`, as a signed difference of two ticks.
inline int32_t TickDiff(uint32_t to, uint32_t from) {
  return static_cast<int32_t>(to - from);
}

// Milliseconds elapsed since `start`, as an unsigned difference of two ticks.
inline uint32_t TicksSince(uint32_t now, uint32_t start) {
  return now - start;
}

}  // namespace tarvex::platform
