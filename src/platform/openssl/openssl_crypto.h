#pragma once

#include "platform/crypto.h"

namespace tarvex::platform {

// The crypto seam on OpenSSL libcrypto.
class OpensslCrypto final : public Crypto {
 public:
  OpensslCrypto();
  ~OpensslCrypto() override;
  bool AesEncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) override;
  bool HmacSha256(const uint8_t* key, uint32_t keyLength, const HmacPart* parts, size_t partCount,
                  uint8_t mac[32]) override;
  bool RandomBytes(uint8_t* out, size_t length) override;
};

}  // namespace tarvex::platform
