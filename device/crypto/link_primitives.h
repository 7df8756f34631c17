// The device's own crypto as the primitives of the secure link's layout (wire/secure_layout.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/link_primitives.h"

namespace tarvex::device {

class DevicePrimitives final : public wire::LinkPrimitives {
 public:
  bool AesEncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) override;
  bool HmacSha256(const uint8_t* key, uint32_t keyLength, const wire::MacPart* parts,
                  size_t partCount, uint8_t mac[32]) override;
  void Wipe(void* data, size_t length) override;
  bool EqualInConstantTime(const uint8_t* a, const uint8_t* b, size_t length) override;
};

}  // namespace tarvex::device
