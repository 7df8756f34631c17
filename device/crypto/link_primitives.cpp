#include "device/crypto/link_primitives.h"

#include "device/crypto/aes128.h"
#include "device/crypto/sha256.h"
#include "device/crypto/wipe.h"

namespace tarvex::device {

bool DevicePrimitives::AesEncryptBlock(const uint8_t key[16], const uint8_t in[16],
                                       uint8_t out[16]) {
  Aes128EncryptBlock(key, in, out);
  return true;
}

bool DevicePrimitives::HmacSha256(const uint8_t* key, uint32_t keyLength,
                                  const wire::MacPart* parts, size_t partCount, uint8_t mac[32]) {
  if (parts == nullptr && partCount != 0) return false;
  device::HmacSha256 hmac;
  hmac.Start(key, keyLength);
  for (size_t i = 0; i < partCount; ++i) {
    if (parts[i].data != nullptr && parts[i].size != 0) hmac.Update(parts[i].data, parts[i].size);
  }
  hmac.Finish(mac);
  return true;
}

void DevicePrimitives::Wipe(void* data, size_t length) {
  SecureWipe(data, length);
}

bool DevicePrimitives::EqualInConstantTime(const uint8_t* a, const uint8_t* b, size_t length) {
  return device::EqualInConstantTime(a, b, length);
}

}  // namespace tarvex::device
