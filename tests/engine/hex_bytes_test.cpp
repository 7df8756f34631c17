/*
 * Checks ParseHexBytes against a table of text, byte cap and expected bytes: bytes are read with
 * or without spaces, lowercase and other whitespace pass, the three-digit "7E8" and a lone "4"
 * give nothing, and output stops at the cap.
 */
#include "engine/hex_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::engine {
namespace {

TEST(ParseHexBytes, Table) {
  const struct {
    const char* text;
    uint32_t max;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"41 0D 32", 64, {0x41, 0x0D, 0x32}},
      {"7E8 03 41 0D 32", 64, {0x03, 0x41, 0x0D, 0x32}},
      {"410D32", 64, {0x41, 0x0D, 0x32}},
      {"SEARCHING...\r41 0D 32", 64, {0x41, 0x0D, 0x32}},
      {"4", 64, {}},
      {"ABC", 64, {}},
      {"ab", 64, {0xAB}},
      {"GG12", 64, {0x12}},
      {"1234", 1, {0x12}},
      {"12 34 56", 2, {0x12, 0x34}},
      {"\t0a\v0b\f0c\n", 64, {0x0A, 0x0B, 0x0C}},
      {"0: 49 02 01", 64, {0x49, 0x02, 0x01}},
      {"", 64, {}},
  };
  for (const auto& c : cases) {
    uint8_t out[64] = {};
    const uint32_t n = ParseHexBytes(c.text, out, c.max);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace tarvex::engine
