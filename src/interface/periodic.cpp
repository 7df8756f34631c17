// Periodic messages: a worker thread per entry repeats its request on an absolute schedule.
#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <system_error>

#include "interface/library.h"

namespace tarvex {
namespace {

constexpr auto kStopWait = std::chrono::milliseconds(3000);
// The longest single sleep of a worker, so that a stopped worker ends within this time however
// long its interval. (The clock's sleep, not a timed wait on a condition variable: on Windows
// only the former ends on the millisecond.)
constexpr uint64_t kMaxSleepMs = 50;

// Waits up to 3000 ms for the worker to finish; a worker that is still busy (a slow device
// query) is let go and ends on its own, keeping its entry alive through its own reference.
void AwaitWorker(interface::PeriodicEntry& entry) {
  bool done = false;
  {
    std::unique_lock lock(entry.doneMutex);
    done = entry.doneCv.wait_for(lock, kStopWait, [&] { return entry.done; });
  }
  if (done) {
    entry.WorkerThread.join();
  } else {
    entry.WorkerThread.detach();
  }
}

}  // namespace

void Library::RunPeriodicSchedule(interface::PeriodicEntry& entry) {
  // Due times and the time elapsed count in 64 bits from the start, so an interval of 2^31 ms
  // or more stays ahead and the wrap of the tick count does not matter (the sleeps are short
  // enough to see every wrap).
  uint32_t last = platform.clock.NowMs();
  uint64_t elapsed = 0;
  uint64_t due = 0;
  while (entry.Active) {
    due += entry.Interval;
    while (entry.Active) {
      const uint32_t now = platform.clock.NowMs();
      elapsed += platform::TicksSince(now, last);
      last = now;
      if (elapsed >= due) break;
      platform.clock.SleepMs(static_cast<uint32_t>(std::min(due - elapsed, kMaxSleepMs)));
    }
    bool active = false;
    uint32_t session = 0;
    {
      std::lock_guard lock(state.StateLock);
      active = entry.Active;
      session = queues_.Session();
    }
    if (active) HandleRequest(entry.Message, session, entry.ChannelId);
  }
}

void Library::PeriodicWorker(std::shared_ptr<interface::PeriodicEntry> entry) {
  // An exception ends this entry only; it stays listed, inactive, until a stop or a clear
  // removes it.
  const auto stopAfter = [&](const char* what) noexcept {
    entry->Active = false;
    try {
      log.Trace("[periodic] id=%lu stopped: %s\n", static_cast<unsigned long>(entry->MsgId), what);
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
    std::lock_guard lock(entry->doneMutex);
    entry->done = true;
  }
  entry->doneCv.notify_all();
  // The last touch of the Library: it may be destroyed as soon as the lock is left.
  std::lock_guard lock(state.workersMutex);
  --state.workersRunning;
  state.workersEnded.notify_all();
}

bool Library::AwaitWorkersEnded(uint32_t ms) {
  std::unique_lock lock(state.workersMutex);
  return state.workersEnded.wait_for(lock, std::chrono::milliseconds(ms),
                                     [&] { return state.workersRunning == 0; });
}

uint32_t Library::PassThruStartPeriodicMsg(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                           uint32_t* pMsgID, uint32_t TimeInterval) {
  if (!state.DeviceOpen) return TARVEX_NOT_OPEN;
  if (!ChannelConnected(ChannelID)) return TARVEX_BAD_ARGUMENT;
  if (pMsg == nullptr || pMsgID == nullptr) return TARVEX_BAD_ARGUMENT;
  if (TimeInterval == 0) return TARVEX_TIMEOUT;

  auto entry = std::make_shared<interface::PeriodicEntry>();
  entry->ChannelId = ChannelID;
  entry->Interval = TimeInterval;
  entry->Message = *pMsg;
  uint32_t id = 0;
  bool cleared = false;
  {
    // The worker starts while StateLock is held, so no stop can find the entry without its
    // worker handle. The worker itself needs StateLock only after its first interval.
    std::lock_guard lock(state.StateLock);
    // The device is closing: its periodic messages are being stopped for good.
    if (!state.periodicsAccepted) return TARVEX_NOT_OPEN;
    id = state.NextPeriodicId++;
    entry->MsgId = id;
    // A CLEAR_PERIODIC_MSGS under way stops what is started meanwhile, as if the start had come
    // just before it; refusing the start instead would need a result code the table lacks.
    cleared = state.periodicClears > 0;
    if (!cleared) {
      state.Periodics.push_back(entry);
      {
        std::lock_guard workers(state.workersMutex);
        ++state.workersRunning;
      }
      try {
        entry->WorkerThread = std::thread(&Library::PeriodicWorker, this, entry);
        entry->hasWorker = true;
      } catch (const std::system_error&) {
        // No worker: the entry stays, and stopping it answers 0x0F.
        std::lock_guard workers(state.workersMutex);
        --state.workersRunning;
      }
    }
  }
  *pMsgID = id;
  log.Trace("[periodic] started id=%lu interval=%lu ms\n", static_cast<unsigned long>(id),
            static_cast<unsigned long>(TimeInterval));
  if (cleared) {
    log.Trace("[periodic] id=%lu stopped by the clear under way\n", static_cast<unsigned long>(id));
  }
  return TARVEX_OK;
}

uint32_t Library::PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) {
  if (!state.DeviceOpen) return TARVEX_NOT_OPEN;
  if (!ChannelConnected(ChannelID)) return TARVEX_BAD_ARGUMENT;
  std::shared_ptr<interface::PeriodicEntry> entry;
  {
    std::lock_guard lock(state.StateLock);
    for (auto& candidate : state.Periodics) {
      if (candidate->MsgId == MsgID) {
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
  std::lock_guard lock(state.StateLock);
  state.Periodics.remove(entry);
  return TARVEX_OK;
}

void Library::StopAllPeriodic(bool closing) {
  // Only the entries found here are removed at the end: the list may change while the workers
  // are awaited without StateLock.
  std::vector<std::shared_ptr<interface::PeriodicEntry>> found;
  std::vector<std::shared_ptr<interface::PeriodicEntry>> workers;
  {
    std::lock_guard lock(state.StateLock);
    // Allocated before anything changes, so a failure leaves every entry as it was.
    found.reserve(state.Periodics.size());
    workers.reserve(state.Periodics.size());
    if (closing) state.periodicsAccepted = false;
    ++state.periodicClears;
    for (auto& entry : state.Periodics) {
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
  std::lock_guard lock(state.StateLock);
  state.Periodics.remove_if([&](const std::shared_ptr<interface::PeriodicEntry>& entry) {
    return std::binary_search(found.begin(), found.end(), entry);
  });
  --state.periodicClears;
}

}  // namespace tarvex
