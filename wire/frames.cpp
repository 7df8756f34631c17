#include "wire/frames.h"

namespace tarvex::wire {

void EncodeIdentity(uint16_t vendorId, uint16_t productId, uint8_t (&frame)[kIdentityFrameSize]) {
  frame[0] = static_cast<uint8_t>(kIdentityBody);
  frame[1] = static_cast<uint8_t>(vendorId & 0xFF);
  frame[2] = static_cast<uint8_t>(vendorId >> 8);
  frame[3] = static_cast<uint8_t>(productId & 0xFF);
  frame[4] = static_cast<uint8_t>(productId >> 8);
}

bool DecodeIdentity(const uint8_t* body, size_t length, uint16_t& vendorId, uint16_t& productId) {
  if (length != kIdentityBody) return false;
  vendorId = static_cast<uint16_t>(body[0] | (body[1] << 8));
  productId = static_cast<uint16_t>(body[2] | (body[3] << 8));
  return true;
}

size_t EncodeInputReportFrame(const uint8_t* payload, size_t length,
                              uint8_t (&frame)[kMaxInputReportFrameSize]) {
  if (length == 0) return 0;
  if (length > kMaxReportPayload) length = kMaxReportPayload;
  frame[0] = static_cast<uint8_t>(1 + length);
  frame[1] = static_cast<uint8_t>(length);
  std::memcpy(frame + 2, payload, length);
  return 2 + length;
}

}  // namespace tarvex::wire
