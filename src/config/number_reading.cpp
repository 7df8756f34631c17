#include "config/number_reading.h"

namespace tarvex::config {
namespace {

bool IsBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

}  // namespace

int32_t ReadSignedDecimal(const char* text) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t magnitude = 0;
  for (; DigitValue(*p) < 10; ++p) {
    if (magnitude <= INT64_C(0x80000000)) magnitude = magnitude * 10 + DigitValue(*p);
  }
  if (negative)
    return magnitude >= INT64_C(0x80000000) ? INT32_MIN : static_cast<int32_t>(-magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

uint32_t ReadUnsigned(const char* text, int base) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // "0x" counts as a prefix only when a hex digit follows it; otherwise the 0 is the number.
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) p += 2;
  uint64_t value = 0;
  bool overflow = false;
  for (; DigitValue(*p) < base; ++p) {
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(DigitValue(*p));
    if (value > UINT32_MAX) {
      overflow = true;
      value = UINT32_MAX;
    }
  }
  if (overflow) return UINT32_MAX;
  const auto result = static_cast<uint32_t>(value);
  return negative ? 0u - result : result;
}

bool IsWholeNumber(const char* text, int base) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  if (*p == '+' || *p == '-') ++p;
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) p += 2;
  if (DigitValue(*p) >= base) return false;
  while (DigitValue(*p) < base) ++p;
  while (IsBlank(*p)) ++p;
  return *p == '\0';
}

bool ParseHexByte(const char* twoChars, uint8_t& out) {
  const int high = DigitValue(twoChars[0]);
  if (high > 15) return false;
  const int low = DigitValue(twoChars[1]);
  if (low > 15) return false;
  out = static_cast<uint8_t>(high * 16 + low);
  return true;
}

}  // namespace tarvex::config
