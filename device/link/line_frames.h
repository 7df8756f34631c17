// The TCP transport's frames on a serial line, the device's side (docs/protocol.md, "Serial
// line"): one length byte N (1 to 66), then N bytes. The host sends each 65-byte output report
// as a frame of N = 65 and asks for the device's identity with the frame 01 00; the device
// answers that, and opens after a reset, with its identity frame, and sends each input report
// as a frame of N = 1 + L: L, then L payload bytes.
//
// A line has no connection that could be closed when its bytes stop making sense, so the reader
// finds its way back by itself: a length byte of 0 or above 66 is dropped and the next byte is
// read as a length byte, and a frame of which no byte came for kPartialFrameTimeoutMs is
// forgotten (its sender went away: a relay's client closed in the middle of a frame).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::device {

inline constexpr size_t kMaxFrameBody = 66;
inline constexpr size_t kOutputReportSize = 65;  // report id 00, L, 63 bytes
inline constexpr size_t kMaxReportPayload = 63;
inline constexpr size_t kIdentityFrameSize = 5;
inline constexpr size_t kMaxInputReportFrameSize = 2 + kMaxReportPayload;
inline constexpr uint8_t kIdentityRequestFrame[2] = {0x01, 0x00};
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
  void Reset() { expected_ = fill_ = 0; }

 private:
  uint8_t body_[kMaxFrameBody] = {};
  size_t expected_ = 0;  // N of the frame being received, 0 while waiting for a length byte
  size_t fill_ = 0;
  uint32_t lastByteMs_ = 0;
};

// Writes the identity frame: 04, then both ids least significant byte first.
void EncodeIdentityFrame(uint16_t vendorId, uint16_t productId,
                         uint8_t (&frame)[kIdentityFrameSize]);

// Writes one input report's frame for the first min(length, 63) bytes of `payload` into `frame`
// and returns the frame's size, or 0 when length is 0. The caller advances by
// frameSize - 2 bytes and calls again for the rest.
size_t EncodeInputReportFrame(const uint8_t* payload, size_t length,
                              uint8_t (&frame)[kMaxInputReportFrameSize]);

}  // namespace tarvex::device
