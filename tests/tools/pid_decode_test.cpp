#include "pid_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace tarvex::scan {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(PidDecode, J1979Figures) {
  // Worked figures of the J1979 scalings, each with its expected display.
  const struct {
    uint8_t pid;
    Bytes data;
    double value;
    const char* shown;
  } cases[] = {
      {0x0C, {0x1A, 0xF8}, 1726, "1726 rpm"},
      {0x0C, {0xFF, 0xFF}, 16383.75, "16384 rpm"},
      {0x05,
       {0x5A},
       50,
       "50 \xC2\xB0"
       "C"},
      {0x05,
       {0x00},
       -40,
       "-40 \xC2\xB0"
       "C"},
      {0x0D, {0x32}, 50, "50 km/h"},
      {0x04, {0xFF}, 100, "100.0 %"},
      {0x04, {0x80}, 50.196, "50.2 %"},
      {0x0F,
       {0x41},
       25,
       "25 \xC2\xB0"
       "C"},
      {0x10, {0x01, 0xF4}, 5.0, "5.00 g/s"},
      {0x11, {0x33}, 20, "20.0 %"},
      {0x0B, {0x65}, 101, "101 kPa"},
      {0x1F, {0x01, 0x2C}, 300, "300 s"},
      {0x2F, {0xBF}, 74.902, "74.9 %"},
      {0x42, {0x37, 0x78}, 14.2, "14.200 V"},
      {0x46,
       {0x3A},
       18,
       "18 \xC2\xB0"
       "C"},
      {0x5C,
       {0x87},
       95,
       "95 \xC2\xB0"
       "C"},
      {0x0E, {0x94}, 10, "10.0 \xC2\xB0"},
      {0x0E, {0x00}, -64, "-64.0 \xC2\xB0"},
      {0x06, {0x80}, 0, "0.0 %"},
      {0x06, {0x00}, -100, "-100.0 %"},
      {0x07, {0xFF}, 99.219, "99.2 %"},
      {0x3C,
       {0x0F, 0xA0},
       360,
       "360.0 \xC2\xB0"
       "C"},
      {0x44, {0x80, 0x00}, 1.0, "1.000"},
      {0x54, {0xFF, 0x88}, -120, "-120 Pa"},
      {0x5E, {0x00, 0x64}, 5.0, "5.00 L/h"},
      {0x0A, {0x64}, 300, "300 kPa"},
      {0x31, {0x04, 0xD2}, 1234, "1234 km"},
  };
  for (const auto& c : cases) {
    double value = 0;
    ASSERT_TRUE(DecodePid(c.pid, c.data.data(), c.data.size(), value)) << int{c.pid};
    EXPECT_NEAR(value, c.value, 0.001) << int{c.pid};
    EXPECT_EQ(FormatValue(*FindPid(c.pid), value), c.shown) << int{c.pid};
  }
}

TEST(PidDecode, RefusesShortDataAndUnknownPids) {
  double value = 0;
  const uint8_t one[1] = {0x1A};
  EXPECT_FALSE(DecodePid(0x0C, one, 1, value));
  EXPECT_FALSE(DecodePid(0x0D, one, 0, value));
  EXPECT_FALSE(DecodePid(0x01, one, 1, value));
  EXPECT_EQ(FindPid(0xE7), nullptr);
}

TEST(PidDecode, NamesForEveryPid) {
  EXPECT_EQ(PidName(0x0C), "Engine speed");
  EXPECT_EQ(PidName(0x01), "Monitor status since codes cleared");
  EXPECT_EQ(PidName(0x20), "PIDs supported [21-40]");
  EXPECT_EQ(PidName(0xE7), "PID 0xE7");
}

TEST(PidDecode, SupportBitmaps) {
  const struct {
    uint8_t base;
    uint8_t bitmap[4];
    Bytes pids;
  } cases[] = {
      {0x00,
       {0xBE, 0x1F, 0xA8, 0x13},
       {0x01, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x13, 0x15, 0x1C,
        0x1F, 0x20}},
      {0x40,
       {0xFE, 0x1C, 0xBC, 0x01},
       {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x4C, 0x4D, 0x4E, 0x51, 0x53, 0x54, 0x55, 0x56,
        0x60}},
      {0xA0, {0x04, 0x00, 0x00, 0x00}, {0xA6}},
      {0xE0, {0x00, 0x00, 0x00, 0x01}, {}},  // no PID beyond 0xFF
  };
  for (const auto& c : cases) EXPECT_EQ(SupportedPids(c.base, c.bitmap), c.pids) << int{c.base};
}

// `prefix` and then the characters of `text`. (Built at its final size: GCC 12 at -O3 warns
// falsely, -Warray-bounds, about inserting a string's characters into a small vector.)
Bytes Concat(const Bytes& prefix, const std::string& text) {
  Bytes b(prefix.size() + text.size());
  std::copy(prefix.begin(), prefix.end(), b.begin());
  std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
  return b;
}

TEST(PidDecode, Vin) {
  const std::string vin = "1HGBH41JXMN109186";
  const struct {
    Bytes data;
    bool ok;
    std::string vin;
  } cases[] = {
      {Concat({0x01}, vin), true, vin},
      {Concat({0x00, 0x00, 0x01}, vin), true, vin},
      {Concat({0x01},
              "1HGB\x07"
              "41JXMN109186"),
       true, "1HGB?41JXMN109186"},
      {Bytes(17, 'A'), false, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(DecodeVin(c.data.data(), c.data.size(), out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.vin);
    }
  }
}

// The trend spans the PID's range, not its recent values: a degree's change of the coolant
// stays one block, a change across the range spans all of them.
TEST(PidDecode, SparklineSpansThePidsRange) {
  const std::string b[8] = {"\xE2\x96\x81", "\xE2\x96\x82", "\xE2\x96\x83", "\xE2\x96\x84",
                            "\xE2\x96\x85", "\xE2\x96\x86", "\xE2\x96\x87", "\xE2\x96\x88"};
  const PidInfo& coolant = *FindPid(0x05);
  const PidInfo& rpm = *FindPid(0x0C);
  const struct {
    std::vector<double> values;
    const PidInfo& pid;
    std::string line;
  } cases[] = {
      {{}, coolant, ""},
      {{19, 20, 20, 19}, coolant, b[2] + b[2] + b[2] + b[2]},
      {{-40, 215}, coolant, b[0] + b[7]},
      {{-60, 300}, coolant, b[0] + b[7]},  // beyond the range: at its bounds
      {{0, 1142.9, 2285.8, 3428.6, 4571.4, 5714.3, 6857.1, 8000},
       rpm,
       b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + b[7]},
      {{780, 790}, rpm, b[1] + b[1]},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sparkline(c.values, c.pid.low, c.pid.high), c.line) << c.pid.name;
  }
}

// CSV and JSON carry the value to the steps of its PID's scaling.
TEST(PidDecode, ValuesRoundedToTheirResolution) {
  const struct {
    uint8_t pid;
    std::vector<uint8_t> data;
    double rounded;
  } cases[] = {
      {0x0C, {0x1A, 0xF9}, 1726.25}, {0x04, {0x64}, 39.22},         {0x05, {0x3B}, 19},
      {0x42, {0x33, 0x90}, 13.2},    {0x44, {0x80, 0x01}, 1.00003}, {0x06, {0x7F}, -0.78},
      {0x0E, {0x81}, 0.5},           {0x3C, {0x11, 0x2D}, 399.7},
  };
  for (const auto& c : cases) {
    double value = 0;
    ASSERT_TRUE(DecodePid(c.pid, c.data.data(), c.data.size(), value)) << int{c.pid};
    EXPECT_EQ(RoundToResolution(*FindPid(c.pid), value), c.rounded) << int{c.pid};
  }
  EXPECT_FALSE(std::signbit(RoundToResolution(*FindPid(0x06), -0.001)));
}

TEST(PidDecode, HexBytes) {
  const struct {
    const char* text;
    bool ok;
    Bytes bytes;
  } cases[] = {
      {"00 00 07 DF 02 01 0D", true, {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x0D}},
      {"000007df02010d", true, {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x0D}},
      {"0C,0D,05", true, {0x0C, 0x0D, 0x05}},
      {"7DF 02", false, {}},
      {"0G", false, {}},
      {"", true, {}},
  };
  for (const auto& c : cases) {
    Bytes out;
    EXPECT_EQ(ParseHexBytes(c.text, 16, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.bytes) << c.text;
    }
  }
  Bytes out;
  EXPECT_FALSE(ParseHexBytes("01 02 03", 2, out));
}

}  // namespace
}  // namespace tarvex::scan
