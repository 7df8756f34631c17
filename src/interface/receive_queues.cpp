#include "interface/receive_queues.h"

#include <cstdint>
#include <utility>

namespace tarvex::interface {

void ReceiveQueues::BeginSession() {
  rxQueue_.clear();
  rxDropped_ = 0;
  ++session_;
}

void ReceiveQueues::QueueRx(engine::QueuedMsg message) {
  if (rxQueue_.size() >= kRxQueueCapacity && rxDropped_ != UINT32_MAX) ++rxDropped_;
  if (PushCapped(rxQueue_, std::move(message), kRxQueueCapacity, rxOverflowing_)) {
    log_.Trace(
        "[exec] RxQueue full (%u messages): the oldest are dropped until the application "
        "reads\n",
        static_cast<unsigned>(kRxQueueCapacity));
  }
}

void ReceiveQueues::PushHold(engine::QueuedMsg message) {
  if (PushCapped(holdQueue_, std::move(message), kHoldQueueCapacity, holdOverflowing_)) {
    log_.Trace("[exec] HoldQueue full (%u frames): the oldest are dropped until READ_VBATT\n",
               static_cast<unsigned>(kHoldQueueCapacity));
  }
}

bool ReceiveQueues::PopRx(engine::QueuedMsg& message) {
  if (rxQueue_.empty()) return false;
  message = std::move(rxQueue_.front());
  rxQueue_.pop_front();
  return true;
}

bool ReceiveQueues::PopHold(engine::QueuedMsg& message) {
  if (holdQueue_.empty()) return false;
  message = std::move(holdQueue_.front());
  holdQueue_.pop_front();
  return true;
}

uint32_t ReceiveQueues::TakeRxDropped() {
  const uint32_t dropped = rxDropped_;
  rxDropped_ = 0;
  return dropped;
}

void ReceiveQueues::ClearRx() {
  rxQueue_.clear();
  rxDropped_ = 0;
  rxEvent_.Reset();
}

void ReceiveQueues::Release() {
  holdQueue_.clear();
  holdQueue_.shrink_to_fit();
  rxQueue_.clear();
  rxQueue_.shrink_to_fit();
}

}  // namespace tarvex::interface
