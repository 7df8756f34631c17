// A job (the library calls of one command) on a thread of its own, watched by the calling
// thread: an interrupt or the deadline asks the job to stop, and a job that does not return
// within the grace period, because a library call blocks, is left behind.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace tarvex::scan {

// Shared by the watching thread and the job.
struct JobControl {
  std::atomic<bool> stop{false};  // set by the watcher: the job should return soon
  // When the job should end, in steady-clock nanoseconds since the clock's epoch; 0 for never.
  // The job sets it (tarvex-scan live --duration), the watcher enforces it.
  std::atomic<int64_t> deadlineNs{0};
};

struct GuardedEnd {
  bool returned = false;  // false: the job is still inside a call; the caller must leave now
  int status = 0;         // the job's status, when it returned
  int interrupt = 0;      // the signal that stopped the job, 0 for none
  bool deadlinePassed = false;
};

// Runs `job`, which should return soon after `control.stop` is set. The watcher sets it on an
// interrupt (see interrupt.h; CatchInterrupts must have been called) or when the deadline
// passes, then waits `grace` at most.
GuardedEnd RunGuarded(std::function<int()> job, JobControl& control,
                      std::chrono::milliseconds grace);

}  // namespace tarvex::scan
