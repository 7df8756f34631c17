#include "device/crypto/wipe.h"

namespace tarvex::device {

void SecureWipe(void* data, size_t length) {
  if (length == 0) return;
#if defined(__GNUC__)
  // memset's wide stores; the empty asm is taken to read the memory through `data`, so the
  // compiler cannot drop the stores as dead.
  __builtin_memset(data, 0, length);
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) bytes[i] = 0;
#endif
}

bool EqualInConstantTime(const uint8_t* a, const uint8_t* b, size_t length) {
  uint8_t difference = 0;
  for (size_t i = 0; i < length; ++i) difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
  return difference == 0;
}

}  // namespace tarvex::device
