// The text of trouble codes and the decoding of the code lists of modes 03, 07 and 0A.
#include "trouble_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::scan {
namespace {

TEST(TroubleCodes, TextOfEachLetter) {
  const struct {
    uint8_t high;
    uint8_t low;
    const char* text;
  } cases[] = {{0x03, 0x00, "P0300"},
               {0x40, 0x35, "C0035"},
               {0x9A, 0x2F, "B1A2F"},
               {0xC1, 0x00, "U0100"},
               {0xFF, 0xFF, "U3FFF"}};
  for (const auto& c : cases) EXPECT_EQ(DtcText(c.high, c.low), c.text);
}

TEST(TroubleCodes, ListsAreTakenOnlyWhenTheirCountFits) {
  const struct {
    std::vector<uint8_t> answer;
    bool ok;
    std::vector<std::string> codes;
  } cases[] = {
      {{0x43, 0x00}, true, {}},
      {{0x43, 0x02, 0x03, 0x00, 0xC1, 0x00}, true, {"P0300", "U0100"}},
      {{0x47, 0x01, 0x07, 0x00}, true, {"P0700"}},
      {{0x43, 0x02, 0x03, 0x00}, false, {}},        // cut short
      {{0x43, 0x00, 0x43, 0x00}, false, {}},        // two answers run together
      {{0x43, 0x01, 0x03, 0x00, 0x00}, false, {}},  // a stray byte
      {{0x43}, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> codes;
    EXPECT_EQ(DecodeDtcList(c.answer, codes), c.ok);
    if (c.ok) {
      EXPECT_EQ(codes, c.codes);
    }
  }
}

}  // namespace
}  // namespace tarvex::scan
