// The frames (wire/frames.h) as the device reads them from a serial line, one byte at a time.
//
// A line has no connection that could be closed when its bytes stop making sense, so the reader
// finds its way back by itself: a length byte of 0 or above 66 is dropped and the next byte is
// read as a length byte, and a frame of which no byte came for kPartialFrameTimeoutMs is
// forgotten (its sender went away: a relay's client closed in the middle of a frame).
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/frames.h"

namespace tarvex::wire {

inline constexpr uint32_t kPartialFrameTimeoutMs = 100;

class LineFrameReader {
 public:
  enum class Event {
    kNone,             // nothing complete yet, or a frame the device has no use for
    kIdentityRequest,  // the host asked who is there
    kHostPayload,      // an output report's payload: Payload() and PayloadLength()
  };

  // Takes one byte from the line, received at `nowMs` (a millisecond tick that may wrap).
  Event Take(uint8_t byte, uint32_t nowMs);

  // The payload of the last kHostPayload, valid until the next Take().
  const uint8_t* Payload() const { return body_ + 2; }
  size_t PayloadLength() const { return body_[1]; }

  // Forgets a partial frame.
  void Reset() { frames_.Clear(); }

 private:
  BasicFrameAssembler<1> frames_;  // never more than the frame being received
  uint8_t body_[kMaxFrameBody] = {};
  uint32_t lastByteMs_ = 0;
};

}  // namespace tarvex::wire
