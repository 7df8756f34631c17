/*
 * A command waits for the device after cutting a reader's poll short, and a reader polls only
 * while nobody holds the device or waits for it.
 */
#include "link/device_io_gate.h"

namespace tarvex::link {

std::unique_lock<std::mutex> DeviceIoGate::LockForCommand(
    const std::function<void()>& interruptPoll) {
  if (!enabled_) return {};
  // Counted before the lock is tried, so a reader that gets the lock first sees a waiter and skips
  // its poll.
  ++waiters_;
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (readerPolling_) interruptPoll();
    lock.lock();
  }
  --waiters_;
  return lock;
}

void DeviceIoGate::PollForReader(const std::function<bool()>& stillWanted,
                                 const std::function<void()>& poll) {
  if (!enabled_) {
    poll();
    return;
  }
  const std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  readerPolling_ = true;
  if (waiters_ == 0 && stillWanted()) poll();
  readerPolling_ = false;
}

}  // namespace tarvex::link
