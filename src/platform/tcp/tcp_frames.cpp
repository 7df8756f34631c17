/*
 * Encodes and decodes the identity frame and rebuilds frames from stream bytes: received bytes
 * land at FreeSpace, Commit counts them, and Take removes the oldest whole frame and shifts the
 * rest forward.
 */
#include "platform/tcp/tcp_frames.h"

#include <cstring>

namespace tarvex::platform::tcp {

void EncodeIdentity(uint16_t vendorId, uint16_t productId, uint8_t (&frame)[kIdentityFrameSize]) {
  frame[0] = static_cast<uint8_t>(kIdentityBody);
  // Least significant byte first: vendor id 0x1234 gives 0x34 then 0x12.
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

void FrameAssembler::Commit(size_t count) {
  // An overlong count is clamped to the room left, so used_ never exceeds the buffer.
  used_ += count <= FreeRoom() ? count : FreeRoom();
}

FrameAssembler::Result FrameAssembler::Take(uint8_t* body, size_t& length) {
  if (used_ == 0) return Result::kNone;
  const size_t n = buffer_[0];
  // The length byte is checked before its body arrives, so a bad length shows up as soon as one
  // byte is buffered.
  if (n == 0 || n > kMaxFrameBody) return Result::kBad;
  if (used_ < 1 + n) return Result::kNone;
  std::memcpy(body, buffer_ + 1, n);
  length = n;
  used_ -= 1 + n;
  std::memmove(buffer_, buffer_ + 1 + n, used_);
  return Result::kFrame;
}

}  // namespace tarvex::platform::tcp
