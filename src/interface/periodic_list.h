// The periodic messages of the opened device (`Periodics`, in the order of creation), the id the
// next one gets, and their worker threads. Each entry's worker hands its message to `send` on its
// schedule until the entry is stopped.
//
// Lock() guards the list, the id counter and the start and stop state; no other lock is taken
// under it, and none is held while a worker is awaited, so a worker can take it to finish its
// pass. The count of running workers has a lock of its own, because a worker's last act is to
// lower it after everything else it touched.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "config/trace_log.h"
#include "interface/periodic_entry.h"
#include "platform/annotated_mutex.h"
#include "platform/clock.h"
#include "tarvex/j2534.h"

namespace tarvex::interface {

class PeriodicListTestPeer;

class PeriodicList {
 public:
  // What a worker does when its message is due: `channel` is the one it was started on.
  using Send = std::function<void(const PASSTHRU_MSG& message, uint32_t channel)>;

  PeriodicList(platform::Clock& clock, config::TraceLog& log, Send send)
      : clock_(clock), log_(log), send_(std::move(send)) {}
  PeriodicList(const PeriodicList&) = delete;
  PeriodicList& operator=(const PeriodicList&) = delete;

  // A new open: the next message is numbered 1, and starts are accepted.
  void Reset() TARVEX_EXCLUDES(mutex_);

  // Starts `message` every `interval` ms (at least 1) and puts its id in `msgId`; TARVEX_NOT_OPEN
  // while the device closes. A start during a stop of every message is stopped at once, as if it
  // had come just before that stop.
  // With `perChannelLimit`, a channel that has that many running gets kLimitReached instead.
  uint32_t Start(uint32_t channel, const PASSTHRU_MSG& message, uint32_t interval, uint32_t& msgId,
                 size_t perChannelLimit = SIZE_MAX) TARVEX_EXCLUDES(mutex_);
  // Start's answer when the channel has its most periodic messages; no J2534 code.
  static constexpr uint32_t kLimitReached = 0xFFFFFFFFu;
  // Stops the message numbered `msgId`, waits up to 3000 ms for its worker and removes it;
  // TARVEX_NO_PERIODIC when there is none, or no worker to wait for.
  uint32_t Stop(uint32_t msgId) TARVEX_EXCLUDES(mutex_);
  // Stops and removes every periodic message; `closing` also refuses starts until the next open.
  void StopAllPeriodic(bool closing = false) TARVEX_EXCLUDES(mutex_);
  // Unloading: the workers still running are let go (each keeps its entry) and the list emptied.
  void Release() TARVEX_EXCLUDES(mutex_);

  // Waits up to `ms` for every worker, let-go ones too, to end; true if they did.
  bool AwaitWorkersEnded(uint32_t ms) TARVEX_EXCLUDES(workersMutex_);

 private:
  friend class PeriodicListTestPeer;

  void PeriodicWorker(std::shared_ptr<PeriodicEntry> entry) TARVEX_EXCLUDES(mutex_);
  void RunPeriodicSchedule(PeriodicEntry& entry) TARVEX_EXCLUDES(mutex_);

  platform::Clock& clock_;
  config::TraceLog& log_;
  const Send send_;

  platform::Mutex mutex_;
  std::list<std::shared_ptr<PeriodicEntry>> Periodics TARVEX_GUARDED_BY(mutex_);
  uint32_t NextPeriodicId TARVEX_GUARDED_BY(mutex_) = 0;
  // Stops of every entry under way. A start meanwhile counts as coming before them: it is
  // stopped at once.
  int periodicClears_ TARVEX_GUARDED_BY(mutex_) = 0;
  // False from the start of PassThruClose to the next PassThruOpen: no periodic message starts.
  bool periodicsAccepted_ TARVEX_GUARDED_BY(mutex_) = false;

  // Workers that have not ended, let-go ones included: the owner waits for them before it goes
  // away.
  platform::Mutex workersMutex_;
  std::condition_variable workersEnded_;
  int workersRunning_ TARVEX_GUARDED_BY(workersMutex_) = 0;
};

}  // namespace tarvex::interface
