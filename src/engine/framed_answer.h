// Reading the device's answer to a whole request when it shows CAN ids (ATH1): every line is one
// CAN frame, the id and then the frame's bytes with their ISO 15765 protocol bytes
// ("7E8 10 14 62 F1 90 ..." or, with spaces off, "7E8101462F190..."). The frames of each id are
// put together into whole messages of up to 4095 bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvex::engine {

// One CAN frame as the device shows it: the id and the 1 to 8 data bytes shown.
struct CanFrame {
  uint32_t canId = 0;
  uint8_t bytes[8] = {};
  uint32_t length = 0;
};

class FrameLines {
 public:
  virtual void Frame(const CanFrame& frame) = 0;

 protected:
  ~FrameLines() = default;
};

// Hands each line of `text` that is a frame (an 11-bit id of three hex digits or a 29-bit id of
// eight, then 1 to 8 bytes, blanks allowed) to `lines`. Lines that are not frames ("NO DATA",
// "BUFFER FULL", an answer without ids) are passed over. Returns the number of frames.
uint32_t ReadFrameLines(std::string_view text, FrameLines& lines);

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

// Puts the frames of each id together into messages, across all the frames it is given. A
// frame that breaks its message's sequence drops the message.
class MessageAssembler final : public FrameLines {
 public:
  explicit MessageAssembler(FrameEvents& events) : events_(events) {}

  void Frame(const CanFrame& frame) override;

 private:
  struct Assembly {
    uint32_t canId = 0;
    uint32_t total = 0;
    uint8_t nextIndex = 0;
    std::vector<uint8_t> bytes;
  };
  Assembly* Find(uint32_t canId);
  void Drop(uint32_t canId);

  FrameEvents& events_;
  std::vector<Assembly> assemblies_;
};

// The messages of one answer text; returns the number of frame lines read.
uint32_t ReadFramedAnswer(std::string_view text, FrameEvents& events);

// Whether a message's data (its service byte first) answers a request of `service`: the
// service's positive response, or a negative response to it.
inline bool AnswersService(uint8_t service, const uint8_t* bytes, uint32_t length) {
  if (length >= 1 && bytes[0] == static_cast<uint8_t>(service + 0x40)) return true;
  return length >= 2 && bytes[0] == 0x7F && bytes[1] == service;
}

}  // namespace tarvex::engine
