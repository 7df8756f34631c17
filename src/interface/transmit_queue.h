// The transmit queue of the opened device in the standard mode, and its worker thread.
// PassThruWriteMsgs puts the written messages at the back and returns at once (Timeout 0), or
// once they are sent; the worker takes them from the front, one at a time and in the order
// written, and hands each to `transmit`, which puts it on its way (its transmit indication) and
// then waits for its answers. So a write never waits behind the device, and the answers of one
// request are never overtaken by the next request.
//
// One lock guards the waiting messages, the counts of the writes waiting for them and the
// workers' state; it is never held while a message is transmitted, and no other lock is taken
// under it. Every wait is bounded.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "config/trace_log.h"
#include "engine/queued_msg.h"
#include "platform/annotated_mutex.h"
#include "platform/clock.h"
#include "tarvex/j2534.h"

namespace tarvex::interface {

class TransmitQueueTestPeer;

// How the messages of one write fared: all queued (Timeout 0) or all sent (Timeout above 0);
// the queue too full for all of them (Timeout 0); not all sent within the timeout; or the
// device closed meanwhile. `count` is the number queued (Timeout 0) or sent.
enum class WriteStatus { kDone, kBufferFull, kTimeout, kClosed };
struct WriteResult {
  WriteStatus status = WriteStatus::kDone;
  uint32_t count = 0;
};

class TransmitQueue {
 private:
  // The sent and settled (sent or dropped) messages of one write that waits for them.
  struct WriteCount {
    uint32_t sent = 0;
    uint32_t settled = 0;
  };

 public:
  // Handed to `transmit` with each message: Sent() says that it is on its way, so that a write
  // waiting for it returns before its answers come.
  class Receipt {
   public:
    void Sent();

   private:
    friend class TransmitQueue;
    Receipt(TransmitQueue& queue, std::shared_ptr<WriteCount> count)
        : queue_(queue), count_(std::move(count)) {}
    TransmitQueue& queue_;
    std::shared_ptr<WriteCount> count_;
    bool sent_ = false;
  };

  // The worker's body for one message written on `channel` in the open numbered `session`.
  using Transmit = std::function<void(const PASSTHRU_MSG& message, uint32_t channel,
                                      uint32_t session, Receipt& receipt)>;

  // Messages waiting at most: a few seconds of live requests at the device's pace, and about
  // 1 MB even if each one were a 4 KB ISO 15765 message.
  static constexpr size_t kCapacity = 256;

  TransmitQueue(platform::Clock& clock, config::TraceLog& log, Transmit transmit,
                size_t capacity = kCapacity)
      : clock_(clock), log_(log), transmit_(std::move(transmit)), capacity_(capacity) {}
  // Shuts the queue and waits a bounded time for its workers; its owner waits first.
  ~TransmitQueue();
  TransmitQueue(const TransmitQueue&) = delete;
  TransmitQueue& operator=(const TransmitQueue&) = delete;

  // A new open numbered `session`: messages are taken, and a worker starts. False when no
  // thread could be started; nothing is taken then.
  bool Open(uint32_t session) TARVEX_EXCLUDES(mutex_);
  // The device closes: no message is taken any more, those waiting are dropped (the writes
  // waiting for them return), and the worker ends once the message in hand is transmitted.
  void Shut() TARVEX_EXCLUDES(mutex_);
  // Waits up to `ms` for the worker of the last open to end after Shut; a worker still
  // transmitting then is let go and ends on its own. True if it ended.
  bool AwaitWorkerEnded(uint32_t ms) TARVEX_EXCLUDES(mutex_);
  // Waits up to `ms` for every worker, let-go ones too; true if they all ended.
  bool AwaitWorkersEnded(uint32_t ms) TARVEX_EXCLUDES(mutex_);

  // Queues `n` messages written on `channel` in the open numbered `session`. With a timeout
  // of 0 as many as there is room for, at once; otherwise it waits for room and then until they
  // are sent, up to `timeoutMs` of the clock in all. Messages not sent by then stay queued.
  WriteResult Write(uint32_t session, uint32_t channel, const PASSTHRU_MSG* messages, uint32_t n,
                    uint32_t timeoutMs) TARVEX_EXCLUDES(mutex_);
  // CLEAR_TX_BUFFER: drops every waiting message (not the one in hand); returns how many.
  size_t Clear() TARVEX_EXCLUDES(mutex_);
  // A channel disconnected: drops its waiting messages; returns how many.
  size_t DropChannel(uint32_t channel) TARVEX_EXCLUDES(mutex_);

 private:
  friend class TransmitQueueTestPeer;

  struct Pending {
    engine::QueuedMsg message;
    uint32_t channel = 0;
    uint32_t session = 0;
    // Null for a write that does not wait.
    std::shared_ptr<WriteCount> count;
  };

  void RunWorker(uint64_t generation) TARVEX_EXCLUDES(mutex_);
  // Takes the next message for the worker of `generation`; false when that worker is to end.
  bool TakeNext(uint64_t generation, Pending& item) TARVEX_EXCLUDES(mutex_);
  void MarkSent(Receipt& receipt) TARVEX_EXCLUDES(mutex_);
  bool Accepting(uint32_t session) const TARVEX_REQUIRES(mutex_) {
    return open_ && session == session_;
  }
  // Drops the waiting messages that `drop` picks, settling the writes waiting for them.
  template <typename Pick>
  size_t DropWaiting(Pick drop) TARVEX_REQUIRES(mutex_);
  // Waits on changed_ until `ready` or until `timeoutMs` of the clock have passed since
  // `start`; returns `ready`.
  bool WaitUntil(platform::MutexLock& lock, uint32_t start, uint32_t timeoutMs,
                 const std::function<bool()>& ready) TARVEX_REQUIRES(mutex_);

  platform::Clock& clock_;
  config::TraceLog& log_;
  const Transmit transmit_;
  const size_t capacity_;

  platform::Mutex mutex_;
  std::deque<Pending> pending_ TARVEX_GUARDED_BY(mutex_);
  bool open_ TARVEX_GUARDED_BY(mutex_) = false;
  uint32_t session_ TARVEX_GUARDED_BY(mutex_) = 0;
  // Each open's worker has its own number; a worker whose number is no longer current ends.
  uint64_t generation_ TARVEX_GUARDED_BY(mutex_) = 0;
  std::thread worker_ TARVEX_GUARDED_BY(mutex_);
  uint64_t workerGeneration_ TARVEX_GUARDED_BY(mutex_) = 0;
  // The numbers of the workers that have not ended, let-go ones included.
  std::set<uint64_t> running_ TARVEX_GUARDED_BY(mutex_);
  // A message taken by a worker and not yet transmitted.
  bool inHand_ TARVEX_GUARDED_BY(mutex_) = false;
  // Wakes the worker: a message waits, or it is to end.
  std::condition_variable workReady_;
  // Wakes writers and closers: room, a message sent or dropped, a worker ended.
  std::condition_variable changed_;
};

}  // namespace tarvex::interface
