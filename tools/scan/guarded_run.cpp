#include "guarded_run.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "interrupt.h"

namespace tarvex::scan {
namespace {

// Shared with the job's thread, which may outlive the call when it is left behind.
struct JobState {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  int status = 0;
};

// How often the watching thread looks at the interrupt flag and the clock.
constexpr std::chrono::milliseconds kWatchStep{50};

}  // namespace

GuardedEnd RunGuarded(std::function<int()> job, JobControl& control,
                      std::chrono::milliseconds grace) {
  auto state = std::make_shared<JobState>();
  std::thread thread = StartThreadWithoutInterrupts([state, job = std::move(job)] {
    const int status = job();
    std::lock_guard<std::mutex> lock(state->lock);
    state->status = status;
    state->done = true;
    state->ended.notify_all();
  });

  GuardedEnd end;
  std::optional<std::chrono::steady_clock::time_point> stoppedAt;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(state->lock);
      if (state->ended.wait_for(lock, kWatchStep, [&] { return state->done; })) {
        end.returned = true;
        end.status = state->status;
        break;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (!stoppedAt) {
      end.interrupt = Interrupt();
      const int64_t deadline = control.deadlineNs.load();
      end.deadlinePassed =
          deadline != 0 &&
          std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() >=
              deadline;
      if (end.interrupt != 0 || end.deadlinePassed) {
        control.stop.store(true);
        stoppedAt = now;
      }
    } else if (now - *stoppedAt >= grace) {
      thread.detach();
      return end;
    }
  }
  thread.join();
  return end;
}

}  // namespace tarvex::scan
