// The number readings of the INI values, following the C runtime conversions (strtol and strtoul
// with a 32-bit long) so that values read the same on every platform.
#pragma once

#include <cstdint>

namespace tarvex::config {

// Leading blanks, an optional sign, decimal digits up to the first other character. No digits
// reads as 0; values beyond the 32-bit range saturate at its ends.
int32_t ReadSignedDecimal(const char* text);

// Leading blanks, an optional sign, for base 16 an optional 0x or 0X, then digits. No digits
// reads as 0, a value beyond 32 bits reads as 0xFFFFFFFF, and a leading minus negates the value
// modulo 2^32.
uint32_t ReadUnsigned(const char* text, int base);

// Whether the whole text is a number as the readings above take it (blanks around it allowed):
// false for text they read as 0 for want of digits, or whose end they ignore.
bool IsWholeNumber(const char* text, int base);

// Two characters to one byte, the first the high half. Only 0-9, A-F and a-f are digits; on
// failure `out` is left as it was.
bool ParseHexByte(const char* twoChars, uint8_t& out);

}  // namespace tarvex::config
