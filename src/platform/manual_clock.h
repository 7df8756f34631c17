// A clock that tests set and advance by hand, starting anywhere (near the 32-bit wrap too).
//
// In the default mode SleepMs advances the time by the amount slept and returns at once, so code
// that waits runs instantly and deterministically. In blocking mode SleepMs waits until another
// thread has advanced the time far enough (at most a real-time safety bound, so a test that
// forgets to advance cannot hang).
//
// NowUs is the same time in microseconds: the milliseconds times 1000 plus a sub-millisecond part
// that only SetUs and AdvanceUs move (so it also goes back when the milliseconds wrap).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace tarvex::platform {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(uint32_t start = 1000, bool blocking = false)
      : now_(start), blocking_(blocking) {}

  uint32_t NowMs() override { return now_.load(); }
  uint64_t NowUs() override;
  void SleepMs(uint32_t ms) override;
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
               const std::function<bool()>& ready) override;

  void Set(uint32_t now);
  void SetBlocking(bool blocking);
  // Waits (a bounded real time) until `count` threads are blocked in SleepMs; false if they
  // never were. Lets a test advance the time only once a worker has started its wait.
  bool WaitForSleepers(int count);
  void Advance(uint32_t ms);
  void SetUs(uint64_t us);
  void AdvanceUs(uint64_t us);
  // Total milliseconds that SleepMs calls asked for (tests of pacing and retries).
  uint64_t SleptMs() const { return slept_.load(); }

 private:
  std::atomic<uint32_t> now_;
  std::atomic<uint32_t> subUs_{0};  // 0 to 999
  std::atomic<uint64_t> slept_{0};
  std::atomic<bool> blocking_;
  int sleepers_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace tarvex::platform
