// The Timestamp of each message one request queues.
//
// By default the library's millisecond tick count: the response carries the time its request
// began to be handled, the transmit indication the time it was queued (after the answer). The
// standard mode stamps in microseconds, as J2534-1 does, and in the order things happen: the
// transmit echo when the request began, the answer when it came, further ECUs' frames after it.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace tarvex::engine {

class MessageTimes {
 public:
  // Taken as the request begins to be handled.
  MessageTimes(platform::Clock& clock, bool microseconds);

  uint32_t Response();
  uint32_t Echo();
  // The first-frame indication of a multi-frame answer.
  uint32_t FirstFrame();
  // Companion frame k (0, 1, 2) of a response stamped `responseStamp`.
  uint32_t Companion(uint32_t responseStamp, uint32_t k);

 private:
  platform::Clock& clock_;
  bool microseconds_;
  uint32_t start_;
  uint32_t answered_;
};

}  // namespace tarvex::engine
