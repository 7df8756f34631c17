/*
 * Hands out the Timestamp of each message that one request queues, from a clock reading taken when
 * the request begins. In microsecond mode the stamps follow the order of events: Response reads
 * the clock into answered_, and FirstFrame reuses it, so Response must come first. In millisecond
 * mode Response returns the start time, and Echo, FirstFrame and Companion read the clock afresh.
 */
#include "engine/message_times.h"

namespace tarvex::engine {
namespace {

// J2534-1's Timestamp is 32 bits of microseconds: it wraps every 71.6 minutes.
uint32_t NowUs32(platform::Clock& clock) {
  // Truncation to 32 bits makes the stamp wrap rather than saturate.
  return static_cast<uint32_t>(clock.NowUs());
}

}  // namespace

MessageTimes::MessageTimes(platform::Clock& clock, bool microseconds)
    : clock_(clock),
      microseconds_(microseconds),
      start_(microseconds ? NowUs32(clock) : clock.NowMs()),
      answered_(start_) {}

uint32_t MessageTimes::Response() {
  if (!microseconds_) return start_;
  answered_ = NowUs32(clock_);
  return answered_;
}

uint32_t MessageTimes::Echo() {
  return microseconds_ ? start_ : clock_.NowMs();
}

uint32_t MessageTimes::FirstFrame() {
  // In millisecond mode the 1 ms offset places the first frame after the tick read for the echo.
  return microseconds_ ? answered_ : clock_.NowMs() + 1;
}

uint32_t MessageTimes::Companion(uint32_t responseStamp, uint32_t k) {
  return microseconds_ ? responseStamp + 1 + k : clock_.NowMs() + 1 + k;
}

}  // namespace tarvex::engine
