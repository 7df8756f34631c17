// The length-prefixed frames that carry HID reports over a byte stream: a TCP connection (the
// library's TCP bus, tarvex-sim) or a serial line (the firmware, tarvex-sim's relay). Every frame
// is one length byte N (1 to 66) and N bytes. The device opens with an identity frame (N = 4:
// vendor id, product id, each least significant byte first); the host sends each 65-byte output
// report as one frame and, on a serial line, asks for the identity with the frame 01 00; the
// device sends each input report as one frame of N = 1 + L: L, then the L payload bytes.
// docs/protocol.md describes them for other device authors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wire/hid_report.h"

namespace tarvex::wire {

inline constexpr size_t kMaxFrameBody = kInputReportSize;
inline constexpr size_t kIdentityBody = 4;
inline constexpr size_t kIdentityFrameSize = 1 + kIdentityBody;
inline constexpr uint8_t kIdentityRequestFrame[2] = {0x01, 0x00};
inline constexpr size_t kMaxInputReportFrameSize = 2 + kMaxReportPayload;

// True for a length byte that can open a frame.
constexpr bool IsFrameLength(size_t n) {
  return n != 0 && n <= kMaxFrameBody;
}

void EncodeIdentity(uint16_t vendorId, uint16_t productId, uint8_t (&frame)[kIdentityFrameSize]);
bool DecodeIdentity(const uint8_t* body, size_t length, uint16_t& vendorId, uint16_t& productId);

// Writes one input report's frame for the first min(length, 63) bytes of `payload` into `frame`
// and returns the frame's size, or 0 when length is 0. The caller advances by
// frameSize - 2 bytes and calls again for the rest.
size_t EncodeInputReportFrame(const uint8_t* payload, size_t length,
                              uint8_t (&frame)[kMaxInputReportFrameSize]);

// Reassembles frames from the bytes of a stream, which arrive in pieces of any size; room for
// `Frames` whole frames.
template <size_t Frames>
class BasicFrameAssembler {
 public:
  enum class Result {
    kNone,   // no whole frame yet
    kFrame,  // one frame taken
    kBad,    // a length byte of 0 or above 66: the stream cannot be followed from here
  };

  // Where the next received bytes go, and how many fit.
  uint8_t* FreeSpace() { return buffer_ + used_; }
  size_t FreeRoom() const { return sizeof buffer_ - used_; }
  void Commit(size_t count) {  // REQUIRES: count <= FreeRoom()
    used_ += count <= FreeRoom() ? count : FreeRoom();
  }

  // Takes the oldest whole frame: its N bytes into `body` (room for 66), N into `length`.
  Result Take(uint8_t* body, size_t& length) {
    if (used_ == 0) return Result::kNone;
    const size_t n = buffer_[0];
    if (!IsFrameLength(n)) return Result::kBad;
    if (used_ < 1 + n) return Result::kNone;
    std::memcpy(body, buffer_ + 1, n);
    length = n;
    used_ -= 1 + n;
    std::memmove(buffer_, buffer_ + 1 + n, used_);
    return Result::kFrame;
  }

  size_t Buffered() const { return used_; }
  void Clear() { used_ = 0; }

 private:
  uint8_t buffer_[Frames * (1 + kMaxFrameBody)] = {};
  size_t used_ = 0;
};

// A stream's assembler: a network read may bring several frames at once.
using FrameAssembler = BasicFrameAssembler<4>;

}  // namespace tarvex::wire
