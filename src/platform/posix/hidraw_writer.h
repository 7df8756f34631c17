// Output reports of one hidraw device, written on a thread of their own so that the caller's
// wait keeps its bound.
//
// hidraw's write(2) is synchronous whatever O_NONBLOCK says: usbhid sends the report as an
// interrupt (or control) transfer and waits up to 5 s for the device to take it, and nothing in
// user space cancels that. So the caller waits for the thread at most its bound; a write that
// outlives it finishes in the background (its report may still reach the device), and the next
// write waits for it before its own, so reports keep their order. A node that does honour
// O_NONBLOCK (a socket standing in for the device) waits for room instead, and that wait ends
// as soon as the caller gives up, without writing the report.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/hid_bus.h"
#include "platform/posix/hidraw_bus.h"

namespace tarvex::platform {

class HidrawWriter {
 public:
  // REQUIRES: the write and poll calls of `seam` set. `fd`, `seam`, `clock` and `goneError`
  // outlive the writer; `goneError` receives the code of the first write that finds the device
  // gone, also of one whose caller no longer waits.
  HidrawWriter(int fd, const HidrawSeam& seam, Clock& clock, std::atomic<int>& goneError);
  // Stops the thread. A write inside the kernel is waited for: usbhid ends it within 5 s.
  ~HidrawWriter();
  HidrawWriter(const HidrawWriter&) = delete;
  HidrawWriter& operator=(const HidrawWriter&) = delete;

  // Starts the thread; false with the system error code when it cannot.
  bool Start(uint32_t& error);

  // Writes one report, waiting at most timeoutMs (kTimeout with ETIMEDOUT after that).
  IoResult Write(const uint8_t (&report)[kOutputReportSize], uint32_t timeoutMs);

 private:
  enum class State { kIdle, kQueued, kWriting };

  void Run();
  // One write(2) of the report, and the waits for room a non-blocking node asks for.
  IoResult WriteOnce(const uint8_t (&report)[kOutputReportSize], uint32_t timeoutMs);
  void SignalCancel();
  void DrainCancel();

  const int fd_;
  const HidrawSeam& seam_;
  Clock& clock_;
  std::atomic<int>& goneError_;
  int cancelFd_ = -1;  // wakes a wait for room when the caller gives up or the writer stops
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  State state_ = State::kIdle;
  bool stop_ = false;
  bool cancelled_ = false;  // the caller of the queued or current report no longer waits
  uint8_t slot_[kOutputReportSize] = {};
  uint32_t slotTimeoutMs_ = 0;
  uint64_t queuedTicket_ = 0;
  uint64_t doneTicket_ = 0;
  IoResult result_;
};

}  // namespace tarvex::platform
