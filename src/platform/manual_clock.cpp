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
  ++sleepers_;
  changed_.notify_all();
  changed_.wait_for(lock, std::chrono::seconds(10),
                    [&] { return TickDiff(now_.load(), due) >= 0 || !blocking_; });
  --sleepers_;
}

bool ManualClock::WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          uint32_t timeoutMs, const std::function<bool()>& ready) {
  if (ready()) return true;
  slept_ += timeoutMs;
  if (!blocking_) {
    now_ += timeoutMs;
    return ready();
  }
  // As SleepMs, until the time has been advanced past the timeout, or `ready` holds. The
  // caller's cv wakes this for `ready`; the clock's own changes are looked at every millisecond.
  const uint32_t due = now_.load() + timeoutMs;
  {
    std::lock_guard count(mutex_);
    ++sleepers_;
  }
  changed_.notify_all();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool result = false;
  while (!(result = ready()) && TickDiff(now_.load(), due) < 0 && blocking_ &&
         std::chrono::steady_clock::now() < limit) {
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  {
    std::lock_guard count(mutex_);
    --sleepers_;
  }
  return result;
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

void ManualClock::Set(uint32_t now) {
  {
    std::lock_guard lock(mutex_);
    now_ = now;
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

}  // namespace tarvex::platform
