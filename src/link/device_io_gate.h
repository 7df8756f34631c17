// Who may use the device: one command transaction at a time, and a waiting PassThruReadMsgs
// poll only while no transaction holds the device or waits for it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace tarvex::link {

class DeviceIoGate {
 public:
  // In force from the start of an open to the end of the close. Outside, nothing is
  // serialised: only the opening or closing thread uses the device then.
  void Enable() { enabled_ = true; }
  void Disable() { enabled_ = false; }
  bool Enabled() const { return enabled_; }

  // Takes the device for a command transaction (an empty lock while the gate is not in force).
  // A reader's poll that holds it is cut short through `interruptPoll`, so the transaction does
  // not wait out a whole poll.
  std::unique_lock<std::mutex> LockForCommand(const std::function<void()>& interruptPoll);

  // Runs `poll` for a waiting reader when the device is free and no transaction waits for it;
  // otherwise returns at once, because a transaction that holds the device polls it itself.
  // `stillWanted` is asked once the device is held (a message queued meanwhile makes the poll
  // useless).
  void PollForReader(const std::function<bool()>& stillWanted, const std::function<void()>& poll);

  // True while a reader's poll holds the device.
  bool ReaderPolling() const { return readerPolling_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> enabled_{false};
  // Threads waiting to run a command transaction.
  std::atomic<int> waiters_{0};
  std::atomic<bool> readerPolling_{false};
};

}  // namespace tarvex::link
