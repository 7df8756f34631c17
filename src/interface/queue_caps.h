// The fixed capacities of RxQueue and HoldQueue. A full queue drops its oldest entry for the new
// one, so an application that never reads, or never issues READ_VBATT, holds bounded memory.
#pragma once

#include <cstddef>
#include <utility>

namespace tarvex::interface {

// 8,192 unread requests (an indication and a response each), or 5,461 requests' companion
// frames: 11 and 7 minutes of back-to-back live queries at the default pace of 80 ms. An
// application that reads, or issues READ_VBATT, holds a handful. About 1 MB each when full.
inline constexpr size_t kRxQueueCapacity = 16384;
inline constexpr size_t kHoldQueueCapacity = 16384;

// Appends `value`, first dropping the front entry when `queue` holds `capacity`. Returns true
// when this push starts an overflow episode (the first drop since the queue was last at most
// half full), so the caller logs one line per episode; `overflowing` carries the episode.
template <typename Queue, typename Value>
bool PushCapped(Queue& queue, Value&& value, size_t capacity, bool& overflowing) {
  if (queue.size() <= capacity / 2) overflowing = false;
  bool started = false;
  if (queue.size() >= capacity) {
    queue.pop_front();
    started = !overflowing;
    overflowing = true;
  }
  queue.push_back(std::forward<Value>(value));
  return started;
}

}  // namespace tarvex::interface
