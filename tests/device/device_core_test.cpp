// The device core as the firmware runs it: fixed buffers of the firmware's size, the drive
// cycle model, plain and secure command lines, and the entropy pool behind its nonces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/core/device_core.h"
#include "device/core/drive_cycle_model.h"
#include "device/core/elm_interpreter.h"
#include "device/core/entropy_pool.h"

namespace tarvex::device {
namespace {

class CountingRandom final : public RandomSource {
 public:
  bool Fill(uint8_t* out, size_t length) override {
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(next++);
    return true;
  }
  unsigned next = 1;
};

class CollectingPort final : public DeviceCore::Port {
 public:
  void Send(const uint8_t* bytes, size_t length) override { sent.append(bytes, bytes + length); }
  std::string sent;
};

// A model that answers every request with `length` bytes of data.
class LongAnswers final : public VehicleModel {
 public:
  explicit LongAnswers(size_t length) : length_(length) {}
  bool Answer(uint8_t, uint8_t, uint32_t, uint8_t* data, size_t capacity, size_t& length) override {
    length = length_ < capacity ? length_ : capacity;
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i);
    return true;
  }

 private:
  size_t length_;
};

struct Device {
  static constexpr size_t kResponse = 32;  // as the firmware has it
  explicit Device(VehicleModel* model)
      : core(random, model, port, {response, sizeof response, text, sizeof text}) {}
  std::string Line(const std::string& line, uint32_t nowMs) {
    port.sent.clear();
    const std::string bytes = line + "\r";
    core.OnHostBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), nowMs);
    return port.sent;
  }
  CountingRandom random;
  CollectingPort port;
  uint8_t response[kResponse];
  char text[ElmInterpreter::TextCapacityFor(kResponse)];
  DeviceCore core;
};

TEST(DeviceCore, AnswersTheDriveCycleWithTheFirmwaresBuffers) {
  DriveCycleModel model(DriveCycleParams{}, 1000);
  Device device(&model);
  EXPECT_EQ(device.Line("ATZ", 1000), "ATZ\r\rELM327 v1.5\r\r>");
  EXPECT_EQ(device.Line("ATE0", 1000), "ATE0\rOK\r\r>");
  EXPECT_EQ(device.Line("010D", 1000), "41 0D 00\r\r>");          // standing at idle
  EXPECT_EQ(device.Line("010D", 1000 + 15000), "41 0D 28\r\r>");  // 5 s at 8 km/h/s
  EXPECT_EQ(device.Line("0902", 1000),
            "014\r0: 49 02 01 54 56 58\r1: 53 4D 30 30 41 30 52\r2: 4E 30 30 33 39 36 35\r\r>");
  EXPECT_EQ(device.Line("01 0c", 1000), "41 0C 0C 30\r\r>");  // 780 rpm
}

TEST(DeviceCore, TextRoomHoldsTheLongestAnswer) {
  // The longest response the buffer allows, with headers and spaces, after the longest echo.
  LongAnswers model(1000);
  Device device(&model);
  device.Line("ATH1", 0);
  const std::string longLine = "0100" + std::string(ElmInterpreter::kMaxLine - 4, ' ');
  const std::string answer = device.Line(longLine, 0);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.back(), '>');
  EXPECT_LT(answer.size(), sizeof device.text);
  // 30 data bytes fill the 32-byte response: a first frame and four consecutive frames.
  EXPECT_NE(answer.find("7E8 10 20 41 00 00 01 02 03\r"), std::string::npos) << answer;
  EXPECT_NE(answer.find("7E8 24 19 1A 1B 1C 1D\r"), std::string::npos) << answer;
}

TEST(DeviceCore, LongLinesAreCutAndNulsAndLineFeedsSkipped) {
  DriveCycleModel model(DriveCycleParams{}, 0);
  Device device(&model);
  device.Line("ATE0", 0);
  EXPECT_EQ(device.Line(std::string("01\n0\0D", 6), 0), "41 0D 00\r\r>");
  // What comes after the first 255 characters of a line is dropped.
  EXPECT_EQ(device.Line("010D" + std::string(300, ' ') + "0C", 0), "41 0D 00\r\r>");
}

TEST(EntropyPool, OutputFollowsEverythingMixedAndNeverRepeats) {
  EntropyPool a;
  EntropyPool b;
  const uint32_t event = 0x1234;
  a.Mix(&event, sizeof event);
  b.Mix(&event, sizeof event);
  uint8_t first[40];
  uint8_t second[40];
  ASSERT_TRUE(a.Fill(first, sizeof first));
  ASSERT_TRUE(b.Fill(second, sizeof second));
  EXPECT_EQ(std::memcmp(first, second, sizeof first), 0);  // the same history, the same bytes

  ASSERT_TRUE(a.Fill(second, sizeof second));
  EXPECT_NE(std::memcmp(first, second, sizeof first), 0);  // the pool moved on
  EXPECT_NE(std::memcmp(first, first + 32, 8), 0);         // two blocks of one call differ

  const uint32_t other = 0x1235;
  EntropyPool c;
  c.Mix(&other, sizeof other);
  ASSERT_TRUE(c.Fill(second, sizeof second));
  EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
}

}  // namespace
}  // namespace tarvex::device
