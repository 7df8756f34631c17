/*
 * Scans uevent text line by line for the first HID_ID line and parses its three colon-separated
 * hex fields; TakeHexField and TakeChar advance one shared cursor, so any stray character leaves
 * it short of the line end.
 */
#include "platform/posix/hidraw_uevent.h"

#include <cstring>

namespace tarvex::platform {
namespace {

constexpr char kHidIdKey[] = "HID_ID=";
constexpr size_t kMaxIdDigits = 8;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 1 to 8 hexadecimal digits from [at, end) into `value` and moves `at` behind them.
bool TakeHexField(const char*& at, const char* end, uint32_t& value) {
  value = 0;
  size_t digits = 0;
  for (; at < end && HexValue(*at) >= 0; ++at) {
    // Counting before shifting stops at 8 digits, so value never overflows 32 bits; a ninth digit
    // fails the field instead of dropping high bits.
    if (++digits > kMaxIdDigits) return false;
    value = (value << 4) | static_cast<uint32_t>(HexValue(*at));
  }
  return digits > 0;
}

bool TakeChar(const char*& at, const char* end, char expected) {
  if (at == end || *at != expected) return false;
  ++at;
  return true;
}

}  // namespace

bool ParseHidId(const char* text, size_t size, uint16_t& vendorId, uint16_t& productId) {
  const size_t keyLength = sizeof kHidIdKey - 1;
  const char* const textEnd = text + size;
  for (const char* line = text; line < textEnd;) {
    const auto* feed =
        static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(textEnd - line)));
    // A last line without its line feed may have been cut by the size limit: never an id.
    const char* lineEnd = feed != nullptr ? feed : textEnd;
    // Only the first line starting with the key is parsed, because both of its outcomes return.
    if (static_cast<size_t>(lineEnd - line) >= keyLength &&
        std::memcmp(line, kHidIdKey, keyLength) == 0) {
      if (feed == nullptr) return false;
      const char* at = line + keyLength;
      uint32_t bus = 0;
      uint32_t vendor = 0;
      uint32_t product = 0;
      // Example: "0003:00001209:00001001" gives bus 3, vendor 0x1209 and product 0x1001; a
      // trailing space leaves at short of lineEnd and fails.
      if (!TakeHexField(at, lineEnd, bus) || !TakeChar(at, lineEnd, ':') ||
          !TakeHexField(at, lineEnd, vendor) || !TakeChar(at, lineEnd, ':') ||
          !TakeHexField(at, lineEnd, product) || at != lineEnd || vendor > 0xFFFF ||
          product > 0xFFFF) {
        return false;
      }
      vendorId = static_cast<uint16_t>(vendor);
      productId = static_cast<uint16_t>(product);
      return true;
    }
    if (feed == nullptr) break;
    line = feed + 1;
  }
  return false;
}

}  // namespace tarvex::platform
