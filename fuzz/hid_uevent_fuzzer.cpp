// The HID_ID line of a sysfs uevent file, as the Linux hidraw backend reads it in discovery.
//
// Input: the file's bytes, as many as the backend reads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/hidraw_uevent.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > tarvex::platform::kMaxUeventSize) return 0;
  const auto* text = reinterpret_cast<const char*>(data);
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  if (!tarvex::platform::ParseHidId(text, size, vendorId, productId)) return 0;
  // A line taken is a whole one, and the ids it gave read back the same from the kernel's form.
  Check(std::memchr(text, '\n', size) != nullptr);
  char line[40];
  const int length =
      std::snprintf(line, sizeof line, "HID_ID=0003:%08X:%08X\n", static_cast<unsigned>(vendorId),
                    static_cast<unsigned>(productId));
  uint16_t vendorAgain = 0;
  uint16_t productAgain = 0;
  Check(tarvex::platform::ParseHidId(line, static_cast<size_t>(length), vendorAgain, productAgain));
  Check(vendorAgain == vendorId && productAgain == productId);
  return 0;
}
