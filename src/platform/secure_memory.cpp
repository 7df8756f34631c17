#include <cstdint>
#include <cstring>

#include "platform/crypto.h"

namespace tarvex::platform {

void SecureZero(void* data, size_t length) {
  if (length == 0) return;
#if defined(__GNUC__)
  // A plain memset, wide stores and all; the empty asm is taken to read the memory through
  // `data`, so the compiler cannot drop the stores as dead.
  std::memset(data, 0, length);
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  volatile auto* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) p[i] = 0;
#endif
}

bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t length) {
  uint8_t difference = 0;
  for (size_t i = 0; i < length; ++i) difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
  return difference == 0;
}

}  // namespace tarvex::platform
