// The framing of HID reports on a TCP stream, shared by the library's TCP bus and tarvex-sim:
// every frame is one length byte N (1 to 66) and N bytes. The device opens with an identity
// frame (N = 4: vendor id, product id, each least significant byte first); the host sends each
// 65-byte output report as one frame; the device sends each input report as one frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::platform::tcp {

inline constexpr size_t kMaxFrameBody = 66;
inline constexpr size_t kIdentityBody = 4;
inline constexpr size_t kIdentityFrameSize = 1 + kIdentityBody;

void EncodeIdentity(uint16_t vendorId, uint16_t productId, uint8_t (&frame)[kIdentityFrameSize]);
bool DecodeIdentity(const uint8_t* body, size_t length, uint16_t& vendorId, uint16_t& productId);

// Reassembles frames from the bytes of a stream, which arrive in pieces of any size.
class FrameAssembler {
 public:
  enum class Result {
    kNone,   // no whole frame yet
    kFrame,  // one frame taken
    kBad,    // a length byte of 0 or above 66: the stream cannot be followed any further
  };

  // Where the next received bytes go, and how many fit.
  uint8_t* FreeSpace() { return buffer_ + used_; }
  size_t FreeRoom() const { return sizeof buffer_ - used_; }
  void Commit(size_t count);  // REQUIRES: count <= FreeRoom()

  // Takes the oldest whole frame: its N bytes into `body` (room for 66), N into `length`.
  Result Take(uint8_t* body, size_t& length);

  size_t Buffered() const { return used_; }
  void Clear() { used_ = 0; }

 private:
  uint8_t buffer_[4 * (1 + kMaxFrameBody)] = {};
  size_t used_ = 0;
};

}  // namespace tarvex::platform::tcp
