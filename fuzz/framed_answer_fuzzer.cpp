// The device's answer text to a whole request, read frame by frame (ReadFramedAnswer): any
// bytes. Every message handed on stays within 4095 bytes, a first frame announces more than a
// single frame holds, and no more frame lines are counted than the text has lines.
//
// Input: the answer text.
#include <cstdint>
#include <string_view>

#include "engine/framed_answer.h"
#include "fuzz_support.h"

namespace {

using tarvex::fuzz::Check;

class CheckingEvents final : public tarvex::engine::FrameEvents {
 public:
  void FirstFrame(uint32_t /*canId*/, uint32_t total, const uint8_t* head,
                  uint32_t headLength) override {
    Check(total > 7 && total <= 0xFFF && headLength == 6 && head != nullptr);
  }
  void Message(uint32_t /*canId*/, const uint8_t* bytes, uint32_t length) override {
    Check(length >= 1 && length <= 0xFFF && bytes != nullptr);
    // Every byte is read, so that a sanitizer sees any read beyond the message.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    (void)sum;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckingEvents events;
  const uint32_t frames = tarvex::engine::ReadFramedAnswer(text, events);
  size_t lines = 1;
  for (const char c : text) lines += c == '\r' || c == '\n' ? 1 : 0;
  Check(frames <= lines);
  return 0;
}
