// Periodic messages: a worker thread per entry repeats its request on an absolute schedule.
#include <chrono>
#include <system_error>

#include "interface/library.h"

namespace tarvex {
namespace {

constexpr auto kStopWait = std::chrono::milliseconds(3000);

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

void Library::PeriodicWorker(std::shared_ptr<interface::PeriodicEntry> entry) {
  uint32_t due = platform.clock.NowMs();
  while (entry->Active) {
    due += entry->Interval;
    const int32_t wait = platform::TickDiff(due, platform.clock.NowMs());
    if (wait > 0) platform.clock.SleepMs(static_cast<uint32_t>(wait));
    bool active = false;
    {
      std::lock_guard lock(state.StateLock);
      active = entry->Active;
    }
    if (active) HandleRequest(entry->Message);
  }
  {
    std::lock_guard lock(entry->doneMutex);
    entry->done = true;
  }
  entry->doneCv.notify_all();
}

uint32_t Library::PassThruStartPeriodicMsg(uint32_t ChannelID, const PASSTHRU_MSG* pMsg,
                                           uint32_t* pMsgID, uint32_t TimeInterval) {
  if (!state.DeviceOpen) return TARVEX_NOT_OPEN;
  if (!ChannelConnected(ChannelID)) return TARVEX_BAD_ARGUMENT;
  if (pMsg == nullptr || pMsgID == nullptr) return TARVEX_BAD_ARGUMENT;
  if (TimeInterval == 0) return TARVEX_TIMEOUT;

  auto entry = std::make_shared<interface::PeriodicEntry>();
  entry->Interval = TimeInterval;
  entry->Message = *pMsg;
  uint32_t id = 0;
  {
    // The worker starts while StateLock is held, so no stop can find the entry without its
    // worker handle. The worker itself needs StateLock only after its first interval.
    std::lock_guard lock(state.StateLock);
    id = state.NextPeriodicId++;
    entry->MsgId = id;
    state.Periodics.push_back(entry);
    try {
      entry->WorkerThread = std::thread(&Library::PeriodicWorker, this, entry);
      entry->hasWorker = true;
    } catch (const std::system_error&) {
      // No worker: the entry stays, and stopping it answers 0x0F.
    }
  }
  *pMsgID = id;
  log.Trace("[periodic] started id=%lu interval=%lu ms\n", static_cast<unsigned long>(id),
            static_cast<unsigned long>(TimeInterval));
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

void Library::StopAllPeriodic() {
  std::vector<std::shared_ptr<interface::PeriodicEntry>> workers;
  {
    std::lock_guard lock(state.StateLock);
    for (auto& entry : state.Periodics) {
      entry->Active = false;
      if (entry->hasWorker && !entry->stopping) {
        entry->stopping = true;
        workers.push_back(entry);
      }
    }
  }
  for (auto& entry : workers) AwaitWorker(*entry);
  std::lock_guard lock(state.StateLock);
  state.Periodics.clear();
}

void Library::RemovePeriodicsWithoutLock() {
  StopAllPeriodic();
}

}  // namespace tarvex
