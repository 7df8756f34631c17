// The number readings of INI values against the C runtime's conversions, which they follow:
// strtoll for the signed reading (saturated to 32 bits), strtoull for the unsigned ones (a value
// beyond 32 bits reads as 0xFFFFFFFF, a leading minus negates modulo 2^32), and isxdigit and
// strtoul for ParseHexByte; strtoull's end for IsWholeNumber.
//
// Input: the value's text (it ends at its first NUL, as a C string does).
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/number_reading.h"
#include "fuzz_support.h"

namespace {

using tarvex::fuzz::Check;

int32_t SignedReference(const char* text) {
  errno = 0;
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

uint32_t UnsignedReference(const char* text, int base) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  errno = 0;
  const unsigned long long value = std::strtoull(text, nullptr, base);
  if (errno == ERANGE) return UINT32_MAX;
  // strtoull hands a negated value back modulo 2^64; the reading wants its size first.
  const unsigned long long magnitude = negative ? 0ull - value : value;
  if (magnitude > UINT32_MAX) return UINT32_MAX;
  const auto result = static_cast<uint32_t>(magnitude);
  return negative ? 0u - result : result;
}

// Whole when strtoull took digits and only blanks follow them.
bool WholeReference(const char* text, int base) {
  char* end = nullptr;
  errno = 0;
  std::strtoull(text, &end, base);
  if (end == text) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  return *end == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  const char* text = value.c_str();

  Check(tarvex::config::ReadSignedDecimal(text) == SignedReference(text));
  Check(tarvex::config::ReadUnsigned(text, 10) == UnsignedReference(text, 10));
  Check(tarvex::config::ReadUnsigned(text, 16) == UnsignedReference(text, 16));
  Check(tarvex::config::IsWholeNumber(text, 10) == WholeReference(text, 10));
  Check(tarvex::config::IsWholeNumber(text, 16) == WholeReference(text, 16));

  // Every pair of neighbouring characters as a hex byte.
  for (size_t i = 0; i + 1 < value.size(); ++i) {
    const char pair[3] = {value[i], value[i + 1], '\0'};
    uint8_t byte = 0xA5;
    const bool hex = std::isxdigit(static_cast<unsigned char>(pair[0])) &&
                     std::isxdigit(static_cast<unsigned char>(pair[1]));
    Check(tarvex::config::ParseHexByte(pair, byte) == hex);
    Check(byte == (hex ? std::strtoul(pair, nullptr, 16) : 0xA5u));
  }
  return 0;
}
