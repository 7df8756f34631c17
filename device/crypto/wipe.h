// Erasing and comparing secrets on the device, without the C library's help.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::device {

// Sets `length` bytes to zero in a way the compiler cannot drop as dead because the buffer is
// not read again (a memset behind a compiler barrier, or volatile stores).
void SecureWipe(void* data, size_t length);

// True when the two ranges hold the same bytes. Every byte pair is looked at, whatever the
// first difference, so the time taken depends on `length` only.
bool EqualInConstantTime(const uint8_t* a, const uint8_t* b, size_t length);

}  // namespace tarvex::device
