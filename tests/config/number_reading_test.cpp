#include "config/number_reading.h"

#include <gtest/gtest.h>

namespace tarvex::config {
namespace {

struct SignedCase {
  const char* text;
  int32_t value;
};

TEST(NumberReading, SignedDecimal) {
  const SignedCase cases[] = {
      {"42", 42},
      {"  -7", -7},
      {"+3", 3},
      {"12abc", 12},
      {"abc", 0},
      {"yes", 0},
      {"", 0},
      {"- 5", 0},
      {"2147483647", INT32_MAX},
      {"99999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999", INT32_MIN},
      {"2147483648", INT32_MAX},
      {"-2147483649", INT32_MIN},
      // Beyond the 64-bit range as well: the reading stops growing once out of range.
      {"9223372036854775808", INT32_MAX},
      {"-9223372036854775808", INT32_MIN},
      {"99999999999999999999", INT32_MAX},
      {"\t 9", 9},
      {"0x10", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadSignedDecimal(c.text), c.value) << c.text;
}

struct UnsignedCase {
  const char* text;
  int base;
  uint32_t value;
};

TEST(NumberReading, UnsignedDecimalAndHex) {
  const UnsignedCase cases[] = {
      {"80", 10, 80},
      {" 200", 10, 200},
      {"-1", 10, 0xFFFFFFFFu},
      {"-5", 10, 0xFFFFFFFBu},
      {"+7", 10, 7},
      {"4294967295", 10, 0xFFFFFFFFu},
      {"4294967296", 10, 0xFFFFFFFFu},
      {"99999999999999999999", 10, 0xFFFFFFFFu},
      {"12ms", 10, 12},
      {"x", 10, 0},
      {"1209", 16, 0x1209},
      {"0x1209", 16, 0x1209},
      {"0X1209", 16, 0x1209},
      {"abcd", 16, 0xABCD},
      {"-0x1", 16, 0xFFFFFFFFu},
      {"0x", 16, 0},
      {"0xg", 16, 0},
      {"123456789", 16, 0xFFFFFFFFu},
      {"12345", 16, 0x12345},
      {"1001", 16, 0x1001},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadUnsigned(c.text, c.base), c.value) << c.text;
}

TEST(NumberReading, IsWholeNumber) {
  struct Case {
    const char* text;
    int base;
    bool whole;
  };
  const Case cases[] = {
      {"80", 10, true},  {" -1 ", 10, true}, {"+7", 10, true},    {"0x1209", 16, true},
      {"abc", 16, true}, {"0", 16, true},    {"", 10, false},     {"  ", 10, false},
      {"-", 10, false},  {"abc", 10, false}, {"15ms", 10, false}, {"1 2", 10, false},
      {"0x", 16, false}, {"0xG", 16, false}, {"12G4", 16, false}, {"1.5", 10, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsWholeNumber(c.text, c.base), c.whole) << c.text;
}

TEST(NumberReading, ParseHexByte) {
  uint8_t out = 0x55;
  EXPECT_TRUE(ParseHexByte("7f", out));
  EXPECT_EQ(out, 0x7F);
  EXPECT_TRUE(ParseHexByte("A0", out));
  EXPECT_EQ(out, 0xA0);
  for (const char* bad : {"G0", "0G", " 1", "1 ", "-1"}) {
    out = 0x55;
    EXPECT_FALSE(ParseHexByte(bad, out)) << bad;
    EXPECT_EQ(out, 0x55) << bad;
  }
}

}  // namespace
}  // namespace tarvex::config
