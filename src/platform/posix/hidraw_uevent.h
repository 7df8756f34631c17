// The ids of a HID device from the text of its uevent file in sysfs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::platform {

// The uevent file is read up to this many bytes (the kernel builds it in a 2 KiB buffer).
inline constexpr size_t kMaxUeventSize = 4096;

// Finds the first line that starts with "HID_ID=" and takes it as BUS:VENDOR:PRODUCT, each 1 to
// 8 hexadecimal digits ("HID_ID=0003:00001209:00001001"), ended by a line feed. False when there
// is no such line, when that line has any other shape, or when an id does not fit 16 bits.
// `text` need not be terminated; nothing beyond `size` is read.
bool ParseHidId(const char* text, size_t size, uint16_t& vendorId, uint16_t& productId);

}  // namespace tarvex::platform
