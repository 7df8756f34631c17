// The frames as the device reads them from a serial line: what it takes from the host's bytes,
// how it finds its way back after noise or a host that went away mid-frame, and that what it
// sends is what the library's TCP transport reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "wire/frames.h"
#include "wire/hid_report.h"
#include "wire/line_frame_reader.h"

namespace tarvex::wire {
namespace {

using Bytes = std::vector<uint8_t>;
using Event = LineFrameReader::Event;

Bytes OutputReportFrame(const std::string& text, uint8_t reportId = 0) {
  Bytes frame(66, 0);
  frame[0] = 65;
  frame[1] = reportId;
  frame[2] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), frame.begin() + 3);
  return frame;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Step {
  Bytes bytes;
  uint32_t gapMs = 0;  // before the first of these bytes; the others follow at once
};

// What the reader reports for the line: "I" for an identity request, the payload's text for
// an output report.
std::vector<std::string> Read(const std::vector<Step>& steps, uint32_t startMs = 0) {
  LineFrameReader reader;
  std::vector<std::string> seen;
  uint32_t now = startMs;
  for (const Step& step : steps) {
    now += step.gapMs;
    for (const uint8_t byte : step.bytes) {
      switch (reader.Take(byte, now)) {
        case Event::kIdentityRequest:
          seen.emplace_back("I");
          break;
        case Event::kHostPayload:
          seen.emplace_back(reader.Payload(), reader.Payload() + reader.PayloadLength());
          break;
        case Event::kNone:
          break;
      }
    }
  }
  return seen;
}

TEST(LineFramesTest, TakesWhatTheHostMeans) {
  const Bytes identityRequest(std::begin(kIdentityRequestFrame), std::end(kIdentityRequestFrame));
  Bytes longest = OutputReportFrame(std::string(63, 'x'));
  Bytes tooLong = OutputReportFrame("ATZ\r");
  tooLong[2] = 64;
  Bytes empty = OutputReportFrame("ATZ\r");
  empty[2] = 0;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"identity request and a report",
       {{Join({identityRequest, OutputReportFrame("ATZ\r")})}},
       {"I", "ATZ\r"}},
      {"the largest payload", {{longest}}, {std::string(63, 'x')}},
      {"a report with another report id", {{OutputReportFrame("ATZ\r", 2)}}, {}},
      {"a payload length of 0 or 64", {{Join({empty, tooLong})}}, {}},
      {"frames of other sizes", {{{0x04, 0x09, 0x12, 0x01, 0x10, 0x01, 0x07}}}, {}},
      {"bad length bytes are skipped",
       {{Join({{0x00, 0x43, 0xFF}, OutputReportFrame("010D\r")})}},
       {"010D\r"}},
      {"a frame whose sender went away is forgotten",
       {{{65, 0, 4, 'A'}}, {identityRequest, 101}},
       {"I"}},
      {"a pause of 100 ms is no gap", {{{65, 0, 4}}, {Bytes(63, 'Z'), 100}}, {"ZZZZ"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.steps), c.seen) << c.what;
  // The gap is measured across a wrap of the millisecond counter.
  EXPECT_EQ(Read({{{65, 0, 4, 'A'}}, {identityRequest, 101}}, 0xFFFFFFF0u),
            std::vector<std::string>{"I"});
  EXPECT_EQ(Read({{{65, 0, 4}}, {Bytes(63, 'Z'), 50}}, 0xFFFFFFF0u),
            std::vector<std::string>{"ZZZZ"});
}

// The identity and input report frames are those of the library's TCP transport, and cut the
// device's bytes into reports that the library's report parser takes back in order.
TEST(LineFramesTest, SendsWhatTheLibraryReads) {
  uint8_t identity[kIdentityFrameSize];
  EncodeIdentity(0x1209, 0x1001, identity);
  EXPECT_EQ(Bytes(std::begin(identity), std::end(identity)), (Bytes{0x04, 0x09, 0x12, 0x01, 0x10}));
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  ASSERT_TRUE(DecodeIdentity(identity + 1, identity[0], vendorId, productId));
  EXPECT_EQ(vendorId, 0x1209);
  EXPECT_EQ(productId, 0x1001);

  for (const size_t size : {1u, 62u, 63u, 64u, 126u, 200u}) {
    Bytes text(size);
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<uint8_t>('A' + i % 26);
    FrameAssembler assembler;
    size_t offset = 0;
    size_t frames = 0;
    while (offset < size) {
      uint8_t frame[kMaxInputReportFrameSize];
      const size_t frameSize = EncodeInputReportFrame(text.data() + offset, size - offset, frame);
      ASSERT_GT(frameSize, 2u);
      ASSERT_LE(frameSize, assembler.FreeRoom());
      std::copy_n(frame, frameSize, assembler.FreeSpace());
      assembler.Commit(frameSize);
      offset += frameSize - 2;
      ++frames;
    }
    EXPECT_EQ(frames, (size + 62) / 63) << size;
    Bytes received;
    uint8_t body[kMaxFrameBody];
    size_t length = 0;
    while (assembler.Take(body, length) == FrameAssembler::Result::kFrame) {
      InputPayload payload;
      ASSERT_TRUE(ParseInputReport(body, length, payload));
      received.insert(received.end(), body + payload.offset,
                      body + payload.offset + payload.length);
    }
    EXPECT_EQ(received, text) << size;
  }
  uint8_t frame[kMaxInputReportFrameSize];
  EXPECT_EQ(EncodeInputReportFrame(nullptr, 0, frame), 0u);
}

}  // namespace
}  // namespace tarvex::wire
