#include "interface/periodic_list.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <system_error>
#include <vector>

namespace tarvex::interface {
namespace {

constexpr auto kStopWait = std::chrono::milliseconds(3000);
// The longest single sleep of a worker, so that a stopped worker ends within this time however
// long its interval. (The clock's sleep, not a timed wait on a condition variable: on Windows
// only the former ends on the millisecond.)
constexpr uint64_t kMaxSleepMs = 50;

// Waits up to 3000 ms for the worker to finish; a worker that is still busy (a slow device
// query) is let go and ends on its own, keeping its entry alive through its own reference.
void AwaitWorker(PeriodicEntry& entry) {
  bool done = false;
  {
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    platform::MutexLock lock(entry.doneMutex);
    done = entry.done;
    while (!done) {
      if (entry.doneCv.wait_until(lock.Native(), deadline) == std::cv_status::timeout) {
        done = entry.done;
        break;
      }
      done = entry.done;
    }
  }
  if (done) {
    entry.WorkerThread.join();
  } else {
    entry.WorkerThread.detach();
  }
}

}  // namespace

void PeriodicList::Reset() {
  const platform::MutexLock lock(mutex_);
  NextPeriodicId = 1;
  periodicsAccepted_ = true;
}

uint32_t PeriodicList::Start(uint32_t channel, const PASSTHRU_MSG& message, uint32_t interval,
                             uint32_t& msgId, size_t perChannelLimit) {
  auto entry = std::make_shared<PeriodicEntry>();
  entry->ChannelId = channel;
  entry->Interval = interval;
  entry->Message = message;
  uint32_t id = 0;
  bool cleared = false;
  {
    // The worker starts while the lock is held, so no stop can find the entry without its
    // worker handle. The worker itself needs the lock only after its first interval.
    const platform::MutexLock lock(mutex_);
    // The device is closing: its periodic messages are being stopped for good.
    if (!periodicsAccepted_) return TARVEX_NOT_OPEN;
    const auto running = std::count_if(Periodics.begin(), Periodics.end(), [&](const auto& other) {
      return other->ChannelId == channel && other->Active;
    });
    if (static_cast<size_t>(running) >= perChannelLimit) return kLimitReached;
    id = NextPeriodicId++;
    entry->MsgId = id;
    // A CLEAR_PERIODIC_MSGS under way stops what is started meanwhile, as if the start had come
    // just before it; refusing the start instead would need a result code the table lacks.
    cleared = periodicClears_ > 0;
    if (!cleared) {
      Periodics.push_back(entry);
      {
        const platform::MutexLock workers(workersMutex_);
        ++workersRunning_;
      }
      try {
        entry->WorkerThread = std::thread(&PeriodicList::PeriodicWorker, this, entry);
        entry->hasWorker = true;
      } catch (const std::system_error&) {
        // No worker: the entry stays, and stopping it answers 0x0F.
        const platform::MutexLock workers(workersMutex_);
        --workersRunning_;
      }
    }
  }
  msgId = id;
  log_.Trace("[periodic] started id=%lu interval=%lu ms\n", static_cast<unsigned long>(id),
             static_cast<unsigned long>(interval));
  if (cleared) {
    log_.Trace("[periodic] id=%lu stopped by the clear under way\n",
               static_cast<unsigned long>(id));
  }
  return TARVEX_OK;
}

uint32_t PeriodicList::Stop(uint32_t msgId) {
  std::shared_ptr<PeriodicEntry> entry;
  {
    const platform::MutexLock lock(mutex_);
    for (auto& candidate : Periodics) {
      if (candidate->MsgId == msgId) {
        entry = candidate;
        break;
      }
    }
    if (!entry) return TARVEX_NO_PERIODIC;
    entry->Active = false;
    // A second stop of an entry whose stop is under way finds no worker to wait for.
    if (!entry->hasWorker || entry->stopping) return TARVEX_NO_PERIODIC;
    entry->stopping = true;
  }
  AwaitWorker(*entry);
  const platform::MutexLock lock(mutex_);
  Periodics.remove(entry);
  return TARVEX_OK;
}

void PeriodicList::StopAllPeriodic(bool closing) {
  // Only the entries found here are removed at the end: the list may change while the workers
  // are awaited without the lock.
  std::vector<std::shared_ptr<PeriodicEntry>> found;
  std::vector<std::shared_ptr<PeriodicEntry>> workers;
  {
    const platform::MutexLock lock(mutex_);
    // Allocated before anything changes, so a failure leaves every entry as it was.
    found.reserve(Periodics.size());
    workers.reserve(Periodics.size());
    if (closing) periodicsAccepted_ = false;
    ++periodicClears_;
    for (auto& entry : Periodics) {
      entry->Active = false;
      found.push_back(entry);
      if (entry->hasWorker && !entry->stopping) {
        entry->stopping = true;
        workers.push_back(entry);
      }
    }
  }
  for (auto& entry : workers) AwaitWorker(*entry);
  std::sort(found.begin(), found.end());
  const platform::MutexLock lock(mutex_);
  Periodics.remove_if([&](const std::shared_ptr<PeriodicEntry>& entry) {
    return std::binary_search(found.begin(), found.end(), entry);
  });
  --periodicClears_;
}

void PeriodicList::Release() {
  const platform::MutexLock lock(mutex_);
  // Workers still running keep their entries alive through their own references.
  for (auto& entry : Periodics) {
    if (entry->hasWorker && !entry->stopping) {
      entry->stopping = true;
      entry->WorkerThread.detach();
    }
  }
  Periodics.clear();
}

bool PeriodicList::AwaitWorkersEnded(uint32_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  platform::MutexLock lock(workersMutex_);
  while (workersRunning_ != 0) {
    if (workersEnded_.wait_until(lock.Native(), deadline) == std::cv_status::timeout) {
      return workersRunning_ == 0;
    }
  }
  return true;
}

void PeriodicList::RunPeriodicSchedule(PeriodicEntry& entry) {
  // Due times and the time elapsed count in 64 bits from the start, so an interval of 2^31 ms
  // or more stays ahead and the wrap of the tick count does not matter (the sleeps are short
  // enough to see every wrap).
  uint32_t last = clock_.NowMs();
  uint64_t elapsed = 0;
  uint64_t due = 0;
  while (entry.Active) {
    due += entry.Interval;
    while (entry.Active) {
      const uint32_t now = clock_.NowMs();
      elapsed += platform::TicksSince(now, last);
      last = now;
      if (elapsed >= due) break;
      clock_.SleepMs(static_cast<uint32_t>(std::min(due - elapsed, kMaxSleepMs)));
    }
    // The test that decides whether the message is sent is made under the lock that every stop
    // takes to clear Active.
    bool active = false;
    {
      const platform::MutexLock lock(mutex_);
      active = entry.Active;
    }
    if (active) send_(entry.Message, entry.ChannelId);
  }
}

void PeriodicList::PeriodicWorker(std::shared_ptr<PeriodicEntry> entry) {
  // An exception ends this entry only; it stays listed, inactive, until a stop or a clear
  // removes it.
  const auto stopAfter = [&](const char* what) noexcept {
    entry->Active = false;
    try {
      log_.Trace("[periodic] id=%lu stopped: %s\n", static_cast<unsigned long>(entry->MsgId), what);
    } catch (...) {
    }
  };
  try {
    RunPeriodicSchedule(*entry);
  } catch (const std::bad_alloc&) {
    stopAfter("out of memory");
  } catch (const std::exception& e) {
    stopAfter(e.what());
  } catch (...) {
    stopAfter("unknown exception");
  }
  {
    const platform::MutexLock lock(entry->doneMutex);
    entry->done = true;
  }
  entry->doneCv.notify_all();
  // The last touch of this list: its owner may be destroyed as soon as the lock is left.
  const platform::MutexLock lock(workersMutex_);
  --workersRunning_;
  workersEnded_.notify_all();
}

}  // namespace tarvex::interface
