// Looks into receive queues for tests: their sizes and RxQueue's messages, each read under the
// queues' lock.
#pragma once

#include <cstddef>

#include "engine/queued_msg.h"
#include "interface/receive_queues.h"

namespace tarvex::interface {

class ReceiveQueuesTestPeer {
 public:
  static size_t RxSize(ReceiveQueues& queues) {
    const platform::MutexLock lock(queues.mutex_);
    return queues.rxQueue_.size();
  }
  static size_t HoldSize(ReceiveQueues& queues) {
    const platform::MutexLock lock(queues.mutex_);
    return queues.holdQueue_.size();
  }
  // Calls `visit` with each message of RxQueue, front first.
  template <typename Visit>
  static void ForEachRx(ReceiveQueues& queues, Visit&& visit) {
    const platform::MutexLock lock(queues.mutex_);
    for (const engine::QueuedMsg& message : queues.rxQueue_) visit(message);
  }
};

}  // namespace tarvex::interface
