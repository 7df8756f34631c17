// Reading an answer shown with CAN ids: frames put together per id into whole messages.
#include "engine/framed_answer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tarvex::engine {
namespace {

// What the reader hands on, as text: "FF 7E8 20" for a first frame of 20 bytes, "7E8: 41 0D" for
// a message.
class Recorder final : public FrameEvents {
 public:
  // Records the id in hex and the announced total in decimal, ignoring the first frame's bytes:
  // "7E8 10 0A" is recorded as "FF 7E8 10", and "7E8 10 08" as "FF 7E8 8".
  void FirstFrame(uint32_t canId, uint32_t total, const uint8_t*, uint32_t) override {
    char line[32];
    std::snprintf(line, sizeof line, "FF %X %u", static_cast<unsigned>(canId),
                  static_cast<unsigned>(total));
    events.emplace_back(line);
  }
  // Builds the line byte by byte; hex holds the three characters of each byte plus the terminator.
  void Message(uint32_t canId, const uint8_t* bytes, uint32_t length) override {
    char id[16];
    std::snprintf(id, sizeof id, "%X:", static_cast<unsigned>(canId));
    std::string line = id;
    for (uint32_t i = 0; i < length; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
      line += hex;
    }
    events.push_back(line);
  }
  std::vector<std::string> events;
};

// In the multi-frame case "10 0A" announces 10 bytes: the first frame carries 6 and frame 21 the
// remaining 4, so its trailing 00 padding is not kept. Frame 22 where 21 is due, or a last frame
// that leaves the total unreached, leaves only the first-frame event.
TEST(FramedAnswer, FramesOfEachIdBecomeWholeMessages) {
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> events;
  } cases[] = {
      {"single frames of two ECUs",
       "7E8 03 41 0D 32\r7E9 03 41 0D 30\r",
       {"7E8: 41 0D 32", "7E9: 41 0D 30"}},
      {"spaces off, line feeds", "7E803410D32\r\n", {"7E8: 41 0D 32"}},
      {"multi-frame",
       "7E8 10 0A 62 F1 90 31 32 33\r7E8 21 34 35 36 37 00 00 00\r",
       {"FF 7E8 10", "7E8: 62 F1 90 31 32 33 34 35 36 37"}},
      {"interleaved ids",
       "7E8 10 08 59 02 FF 01 02 03\r7E9 03 7F 19 31\r7E8 21 04 05\r",
       {"FF 7E8 8", "7E9: 7F 19 31", "7E8: 59 02 FF 01 02 03 04 05"}},
      {"pending, then the answer",
       "7E9 03 7F 22 78\r7E9 04 62 F1 A0 47\r",
       {"7E9: 7F 22 78", "7E9: 62 F1 A0 47"}},
      {"29-bit id", "18DAF110 03 41 0D 32\r", {"18DAF110: 41 0D 32"}},
      {"a frame out of sequence drops its message",
       "7E8 10 0A 62 F1 90 31 32 33\r7E8 22 34 35 36 37\r7E8 21 34 35 36 37\r",
       {"FF 7E8 10"}},
      {"a short last frame drops its message",
       "7E8 10 0A 62 F1 90 31 32 33\r7E8 21 34 35\r",
       {"FF 7E8 10"}},
      {"a new first frame restarts the id",
       "7E8 10 09 01 02 03 04 05 06\r7E8 10 08 62 01 02 03 04 05\r7E8 21 06 07\r",
       {"FF 7E8 9", "FF 7E8 8", "7E8: 62 01 02 03 04 05 06 07"}},
      {"texts and answers without ids are passed over",
       "SEARCHING...\rNO DATA\r41 0D 32\r410D32\r014\r0: 49 02 01\rBUFFER FULL\r?\r",
       {}},
      {"single frame longer than its frame", "7E8 05 41 0D 32\r", {}},
      {"single frame one byte longer than its frame", "7E8 03 41 0D\r", {}},
      {"single frame of length 0, flow control", "7E8 00 41\r7E8 30 00 00\r", {}},
      {"first frame of a short frame or length",
       "7E8 10 14 62 F1\r7E8 10 06 62 F1 90 01 02 03\r",
       {}},
      {"more than eight bytes", "7E8 03 41 0D 32 00 00 00 00 00 00\r", {}},
  };
  for (const auto& c : cases) {
    // A fresh Recorder per case keeps events apart, and the case name is printed with a mismatch.
    Recorder recorder;
    ReadFramedAnswer(c.text, recorder);
    EXPECT_EQ(recorder.events, c.events) << c.name;
  }
}

// Messages of at most 16 ids are under way at once; a first frame beyond them is passed over.
TEST(FramedAnswer, MessagesUnderWayAreBounded) {
  std::string text;
  std::vector<std::string> want;
  // Ids 0x700 to 0x710 are 17 ids, each opening an 8-byte message. Only the first 16 are expected
  // to report a first frame, so the closing frame for 0x710 then completes nothing.
  for (unsigned id = 0x700; id <= 0x710; ++id) {
    char line[64];
    std::snprintf(line, sizeof line, "%X 10 08 62 01 02 03 04 05\r", id);
    text += line;
    std::snprintf(line, sizeof line, "FF %X 8", id);
    if (id < 0x710) want.emplace_back(line);
  }
  text += "710 21 06 07\r";
  Recorder recorder;
  ReadFramedAnswer(text, recorder);
  EXPECT_EQ(recorder.events, want);
}

TEST(FramedAnswer, TheLongestMessageTakesAllItsFrames) {
  // 1F FF announces 0xFFF, 4095 bytes, and the first frame carries 6 of them.
  std::string text = "7E8 1F FF 62 F1 90 00 01 02\r";
  const uint32_t total = 0xFFF;
  uint32_t sent = 6;
  // The other 4089 bytes go 7 to a frame: 584 full frames and one of 1 byte, with the sequence
  // nibble running 1 to F and wrapping to 0. Each byte from position 6 on is its position modulo
  // 256.
  for (uint32_t index = 1; sent < total; ++index) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "7E8 %02X", 0x20 | (index & 0x0F));
    for (uint32_t i = 0; i < 7 && sent < total; ++i, ++sent) {
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %02X", sent & 0xFF);
    }
    text += std::string(line) + "\r";
  }
  class Length final : public FrameEvents {
   public:
    void FirstFrame(uint32_t, uint32_t, const uint8_t*, uint32_t) override {}
    void Message(uint32_t, const uint8_t* bytes, uint32_t length) override {
      lengths.push_back(length);
      last = bytes[length - 1];
    }
    std::vector<uint32_t> lengths;
    uint8_t last = 0;
  } events;
  // 586 is one first frame plus 585 consecutive frames; the last byte, at position 4094, is 0xFE.
  EXPECT_EQ(ReadFramedAnswer(text, events), 586u);
  EXPECT_EQ(events.lengths, std::vector<uint32_t>{total});
  EXPECT_EQ(events.last, (total - 1) & 0xFF);
}

}  // namespace
}  // namespace tarvex::engine
