/*
 * Reads the line byte by byte: a length byte, then that many body bytes, then the finished frame
 * is classified; encoders write the frames the device sends.
 */
#include "device/link/line_frames.h"

namespace tarvex::device {

LineFrameReader::Event LineFrameReader::Take(uint8_t byte, uint32_t nowMs) {
  // Unsigned subtraction survives the tick wrapping: last 0xFFFFFFF0, now 5 gives 21 ms.
  if (expected_ != 0 && nowMs - lastByteMs_ > kPartialFrameTimeoutMs) Reset();
  lastByteMs_ = nowMs;
  if (expected_ == 0) {
    // A length of 0 or over 66 is dropped, so the next byte is tried as a length.
    if (byte != 0 && byte <= kMaxFrameBody) expected_ = byte;
    return Event::kNone;
  }
  body_[fill_++] = byte;
  if (fill_ < expected_) return Event::kNone;

  const size_t length = expected_;
  // Only the counters are cleared; body_ keeps the frame for Payload until the next frame
  // overwrites it.
  Reset();
  if (length == sizeof kIdentityRequestFrame - 1 && body_[0] == kIdentityRequestFrame[1]) {
    return Event::kIdentityRequest;
  }
  // An output report with report id 0 and a payload length the HID layout allows; anything
  // else is dropped, as a USB device drops a report it cannot read.
  if (length == kOutputReportSize && body_[0] == 0 && body_[1] >= 1 &&
      body_[1] <= kMaxReportPayload) {
    return Event::kHostPayload;
  }
  return Event::kNone;
}

void EncodeIdentityFrame(uint16_t vendorId, uint16_t productId,
                         uint8_t (&frame)[kIdentityFrameSize]) {
  frame[0] = kIdentityFrameSize - 1;
  frame[1] = static_cast<uint8_t>(vendorId & 0xFF);
  frame[2] = static_cast<uint8_t>(vendorId >> 8);
  frame[3] = static_cast<uint8_t>(productId & 0xFF);
  frame[4] = static_cast<uint8_t>(productId >> 8);
}

size_t EncodeInputReportFrame(const uint8_t* payload, size_t length,
                              uint8_t (&frame)[kMaxInputReportFrameSize]) {
  if (length == 0) return 0;
  // One frame carries at most 63 bytes; the caller sends the rest in the next.
  if (length > kMaxReportPayload) length = kMaxReportPayload;
  frame[0] = static_cast<uint8_t>(1 + length);
  frame[1] = static_cast<uint8_t>(length);
  for (size_t i = 0; i < length; ++i) frame[2 + i] = payload[i];
  return 2 + length;
}

}  // namespace tarvex::device
