// The receive queues of the opened device: RxQueue, the messages awaiting PassThruReadMsgs;
// HoldQueue, the companion frames held until READ_VBATT; rxEvent, set when RxQueue gains
// messages; and the number of the open whose requests may still queue.
//
// The queues are used under Lock(), which a caller holds across a whole batch (one request's
// messages, a release of HoldQueue) so that a reader never sees half of it. Lock order: the
// filters' lock (FilterList::Lock()) before Lock(). rxEvent and Session() are safe from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "config/trace_log.h"
#include "engine/queued_msg.h"
#include "interface/queue_caps.h"
#include "interface/rx_event.h"
#include "platform/annotated_mutex.h"

namespace tarvex::interface {

class ReceiveQueuesTestPeer;

class ReceiveQueues {
 public:
  explicit ReceiveQueues(config::TraceLog& log) : log_(log) {}
  ReceiveQueues(const ReceiveQueues&) = delete;
  ReceiveQueues& operator=(const ReceiveQueues&) = delete;

  platform::Mutex& Lock() TARVEX_RETURN_CAPABILITY(mutex_) { return mutex_; }

  // Counts opens. A request queues its messages only while the open it began in lasts, so
  // nothing of one session reaches the next.
  uint32_t Session() const { return session_; }
  bool InSession(uint32_t session) const TARVEX_REQUIRES(mutex_) { return session == session_; }
  // A new open: RxQueue emptied, and requests still under way from earlier opens queue nothing.
  void BeginSession() TARVEX_REQUIRES(mutex_);

  // Appends to RxQueue (HoldQueue); a full queue drops its oldest entry, with one log line per
  // overflow episode.
  void QueueRx(engine::QueuedMsg message) TARVEX_REQUIRES(mutex_);
  void PushHold(engine::QueuedMsg message) TARVEX_REQUIRES(mutex_);
  // Takes the front of RxQueue (HoldQueue) into `message`; false when empty.
  bool PopRx(engine::QueuedMsg& message) TARVEX_REQUIRES(mutex_);
  bool PopHold(engine::QueuedMsg& message) TARVEX_REQUIRES(mutex_);
  bool RxEmpty() const TARVEX_REQUIRES(mutex_) { return rxQueue_.empty(); }
  size_t RxSize() const TARVEX_REQUIRES(mutex_) { return rxQueue_.size(); }
  // How many messages RxQueue dropped since the last call (or the last clear), and starts again.
  uint32_t TakeRxDropped() TARVEX_REQUIRES(mutex_);
  // Empties RxQueue and resets rxEvent; HoldQueue keeps its frames.
  void ClearRx() TARVEX_REQUIRES(mutex_);
  // Unloading: both queues emptied and their memory given back.
  void Release() TARVEX_REQUIRES(mutex_);

  ManualResetEvent& RxEvent() { return rxEvent_; }

 private:
  friend class ReceiveQueuesTestPeer;

  config::TraceLog& log_;
  mutable platform::Mutex mutex_;
  std::deque<engine::QueuedMsg> rxQueue_ TARVEX_GUARDED_BY(mutex_);
  std::deque<engine::QueuedMsg> holdQueue_ TARVEX_GUARDED_BY(mutex_);
  // Overflow episodes of the capped queues, one log line each.
  bool rxOverflowing_ TARVEX_GUARDED_BY(mutex_) = false;
  bool holdOverflowing_ TARVEX_GUARDED_BY(mutex_) = false;
  // Messages RxQueue dropped since TakeRxDropped, ClearRx or BeginSession (saturating).
  uint32_t rxDropped_ TARVEX_GUARDED_BY(mutex_) = 0;
  // Changed under mutex_, read from any thread.
  std::atomic<uint32_t> session_{0};
  ManualResetEvent rxEvent_;
};

}  // namespace tarvex::interface
