// HID_ID in the text of a uevent file: only the kernel's own shape is taken.
#include "platform/posix/hidraw_uevent.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvex::testing {
namespace {

TEST(HidUevent, TakesTheFirstHidIdLineOfTheKernelsShapeOnly) {
  // The accepted shape, as the cases show: a line starting HID_ID= with three colon-separated hex
  // fields of one to eight digits in either case, vendor and product each at most 0xFFFF, ended by
  // a line feed; only the first HID_ID line counts, even when it is malformed.
  const struct {
    const char* what;
    std::string text;
    bool found;
    uint16_t vendorId, productId;
  } cases[] = {
      {"kernel text", "DRIVER=hid-generic\nHID_ID=0003:00001209:00001001\nHID_NAME=x\nHID_UNIQ=\n",
       true, 0x1209, 0x1001},
      {"first line, lower case, short fields", "HID_ID=3:abcd:ef\n", true, 0xABCD, 0x00EF},
      {"first HID_ID decides", "HID_ID=0003:00001209:00001001\nHID_ID=0003:00000001:00000002\n",
       true, 0x1209, 0x1001},
      {"a malformed first HID_ID decides too", "HID_ID=0003:1209\nHID_ID=0003:1209:1001\n", false,
       0, 0},
      {"16 bits exactly", "HID_ID=0005:0000FFFF:0000FFFF\n", true, 0xFFFF, 0xFFFF},
      {"vendor over 16 bits", "HID_ID=0003:00011209:00001001\n", false, 0, 0},
      {"product over 16 bits", "HID_ID=0003:00001209:00101001\n", false, 0, 0},
      {"nine digits", "HID_ID=0003:000001209:00001001\n", false, 0, 0},
      {"no line feed: maybe cut", "HID_ID=0003:00001209:00001001", false, 0, 0},
      {"carriage return", "HID_ID=0003:00001209:00001001\r\n", false, 0, 0},
      {"trailing blank", "HID_ID=0003:00001209:00001001 \n", false, 0, 0},
      {"fourth field", "HID_ID=0003:00001209:00001001:0001\n", false, 0, 0},
      {"empty field", "HID_ID=0003::00001001\n", false, 0, 0},
      {"0x prefix", "HID_ID=0003:0x1209:0x1001\n", false, 0, 0},
      {"sign", "HID_ID=0003:-1209:+1001\n", false, 0, 0},
      {"blank inside", "HID_ID= 0003:00001209:00001001\n", false, 0, 0},
      {"lower-case key", "hid_id=0003:00001209:00001001\n", false, 0, 0},
      {"key inside a line", "XHID_ID=0003:00001209:00001001\n", false, 0, 0},
      {"NUL inside", std::string("HID_ID=0003:0000") + '\0' + "1209:00001001\n", false, 0, 0},
      {"no HID_ID", "DRIVER=hid-generic\nHID_NAME=x\n", false, 0, 0},
      {"empty", "", false, 0, 0},
      {"key alone", "HID_ID=\n", false, 0, 0},
  };
  for (const auto& c : cases) {
    // Both start as 0x5555 so a found case proves the parser wrote them; on not-found cases their
    // values are not checked.
    uint16_t vendorId = 0x5555;
    uint16_t productId = 0x5555;
    // The size is passed rather than relying on a terminator, which lets the NUL case carry its
    // byte inside the text.
    EXPECT_EQ(platform::ParseHidId(c.text.data(), c.text.size(), vendorId, productId), c.found)
        << c.what;
    if (c.found) {
      EXPECT_EQ(vendorId, c.vendorId) << c.what;
      EXPECT_EQ(productId, c.productId) << c.what;
    }
  }
}

TEST(HidUevent, ReadsNothingBeyondTheGivenSize) {
  // The size ends the text inside the line feed's place: the line counts as cut.
  const std::string text = "HID_ID=0003:00001209:00001001\n";
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  // size - 1 stops just before the line feed, so the same bytes count as a cut line.
  EXPECT_FALSE(platform::ParseHidId(text.data(), text.size() - 1, vendorId, productId));
  // Zero size: nothing is read, so no HID_ID.
  EXPECT_FALSE(platform::ParseHidId(text.data(), 0, vendorId, productId));
  // The full size includes the line feed and the ids are taken.
  EXPECT_TRUE(platform::ParseHidId(text.data(), text.size(), vendorId, productId));
}

}  // namespace
}  // namespace tarvex::testing
