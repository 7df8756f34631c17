// Reading the device's answer to a whole request when it shows CAN ids (ATH1): every line is one
// CAN frame, the id and then the frame's bytes with their ISO 15765 protocol bytes
// ("7E8 10 14 62 F1 90 ..." or, with spaces off, "7E8101462F190..."). The frames of each id are
// put together into whole messages of up to 4095 bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvex::engine {

class FrameEvents {
 public:
  // A first frame from `canId` starts a message of `total` bytes, of which `head` (headLength
  // bytes) came with it.
  virtual void FirstFrame(uint32_t canId, uint32_t total, const uint8_t* head,
                          uint32_t headLength) = 0;
  // A whole message from `canId`: a single frame's data, or all frames of a multi-frame one.
  virtual void Message(uint32_t canId, const uint8_t* bytes, uint32_t length) = 0;

 protected:
  ~FrameEvents() = default;
};

// Goes through `text` line by line. Lines that are not frames ("NO DATA", "BUFFER FULL", an
// answer without ids) are passed over; so are frames that break their message's sequence, and
// with them the message. Returns the number of frame lines read.
uint32_t ReadFramedAnswer(std::string_view text, FrameEvents& events);

}  // namespace tarvex::engine
