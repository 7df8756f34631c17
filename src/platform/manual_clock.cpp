/*
 * A test clock whose time moves only when told. Non-blocking, a sleep or wait advances time
 * itself; blocking, a sleeper waits until another thread moves time past its due tick. Time is
 * whole milliseconds plus a sub-millisecond remainder, and every setter wakes the waiters.
 */
#include "platform/manual_clock.h"

#include <chrono>

namespace tarvex::platform {

void ManualClock::SleepMs(uint32_t ms) {
  slept_ += ms;
  if (!blocking_) {
    now_ += ms;
    return;
  }
  std::unique_lock lock(mutex_);
  const uint32_t due = now_.load() + ms;
  // Counting and announcing the sleeper lets WaitForSleepers see that this thread is parked.
  ++sleepers_;
  changed_.notify_all();
  // The ten-second bound keeps a test that never advances time from hanging; turning blocking off
  // also releases the sleeper.
  changed_.wait_for(lock, std::chrono::seconds(10),
                    [&] { return TickDiff(now_.load(), due) >= 0 || !blocking_; });
  --sleepers_;
}

bool ManualClock::WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          uint32_t timeoutMs, const std::function<bool()>& ready) {
  if (blocking_) return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  if (ready()) return true;
  // Non-blocking, a wait that is not ready jumps time by the whole timeout and checks once more.
  slept_ += timeoutMs;
  now_ += timeoutMs;
  return ready();
}

void ManualClock::SetBlocking(bool blocking) {
  {
    std::lock_guard lock(mutex_);
    blocking_ = blocking;
  }
  changed_.notify_all();
}

bool ManualClock::WaitForSleepers(int count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleepers_ >= count; });
}

uint64_t ManualClock::NowUs() {
  std::lock_guard lock(mutex_);
  return static_cast<uint64_t>(now_.load()) * 1000u + subUs_.load();
}

void ManualClock::Set(uint32_t now) {
  {
    std::lock_guard lock(mutex_);
    now_ = now;
    subUs_ = 0;
  }
  changed_.notify_all();
}

void ManualClock::Advance(uint32_t ms) {
  {
    std::lock_guard lock(mutex_);
    now_ += ms;
  }
  changed_.notify_all();
}

void ManualClock::SetUs(uint64_t us) {
  {
    std::lock_guard lock(mutex_);
    now_ = static_cast<uint32_t>(us / 1000u);
    subUs_ = static_cast<uint32_t>(us % 1000u);
  }
  changed_.notify_all();
}

void ManualClock::AdvanceUs(uint64_t us) {
  {
    std::lock_guard lock(mutex_);
    // Example: a remainder of 600 plus 1500 us gives 2100, adding 2 ms and leaving 100.
    const uint64_t sum = subUs_.load() + us;
    now_ += static_cast<uint32_t>(sum / 1000u);
    subUs_ = static_cast<uint32_t>(sum % 1000u);
  }
  changed_.notify_all();
}

}  // namespace tarvex::platform
