// A manual-reset event: set when messages are queued, reset when the queue is drained.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock.h"

namespace tarvex::interface {

class ManualResetEvent {
 public:
  void Set() {
    {
      std::lock_guard lock(mutex_);
      signaled_.store(true);
    }
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    signaled_.store(false);
  }
  bool IsSet() const { return signaled_.load(); }
  // True when the event is (or becomes) set within timeoutMs of `clock`.
  bool Wait(platform::Clock& clock, uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    return clock.WaitFor(cv_, lock, timeoutMs, [&] { return signaled_.load(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> signaled_{false};
};

}  // namespace tarvex::interface
