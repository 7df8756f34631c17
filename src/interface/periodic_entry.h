// One periodic message: a request its worker thread hands to the request emulation every
// interval.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>

#include "platform/annotated_mutex.h"
#include "tarvex/j2534.h"

namespace tarvex::interface {

// Shared by the periodic list and its worker thread, so a worker that outlives a stop's wait
// never touches freed memory. `Active` is read by the worker's loop without a lock; the list's
// lock guards every change of it and of `stopping` and `hasWorker`.
struct PeriodicEntry {
  uint32_t MsgId = 0;
  uint32_t ChannelId = 0;
  uint32_t Interval = 0;
  PASSTHRU_MSG Message{};
  std::atomic<bool> Active{true};
  std::thread WorkerThread;
  // Set by the one stop that waits for the worker; joining is that stop's job.
  bool stopping = false;
  bool hasWorker = false;
  // Signalled by the worker as its last act, so a stop can wait for it with a bound.
  platform::Mutex doneMutex;
  std::condition_variable doneCv;
  bool done TARVEX_GUARDED_BY(doneMutex) = false;
};

}  // namespace tarvex::interface
