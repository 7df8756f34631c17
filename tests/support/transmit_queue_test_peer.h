// Looks into a transmit queue for tests, each read under the queue's lock.
#pragma once

#include <chrono>
#include <cstddef>

#include "interface/transmit_queue.h"

namespace tarvex::interface {

class TransmitQueueTestPeer {
 public:
  // Waits (a bounded real time) until no message waits and none is in hand; false if that never
  // came. Lets a test read what the worker queued without sleeping.
  static bool AwaitIdle(TransmitQueue& queue) {
    platform::MutexLock lock(queue.mutex_);
    return queue.changed_.wait_for(lock.Native(), std::chrono::seconds(10),
                                   [&] { return queue.pending_.empty() && !queue.inHand_; });
  }
  static size_t Waiting(TransmitQueue& queue) {
    const platform::MutexLock lock(queue.mutex_);
    return queue.pending_.size();
  }
};

}  // namespace tarvex::interface
