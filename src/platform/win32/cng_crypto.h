#pragma once

#include <atomic>

#include "platform/crypto.h"

namespace tarvex::platform {

// The crypto seam on Windows CNG (bcrypt.dll). The two algorithm providers (AES in ECB mode and
// HMAC-SHA256) are opened once, at first use, and shared by all threads, as CNG allows; every
// one-shot call makes and destroys its own key or hash object, so no key material outlives it.
// A prepared key holds its objects until it is destroyed.
class CngCrypto final : public Crypto {
 public:
  CngCrypto() = default;
  ~CngCrypto() override;
  CngCrypto(const CngCrypto&) = delete;
  CngCrypto& operator=(const CngCrypto&) = delete;

  bool AesEncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) override;
  bool HmacSha256(const uint8_t* key, uint32_t keyLength, std::span<const HmacPart> parts,
                  uint8_t mac[32]) override;
  bool RandomBytes(uint8_t* out, size_t length) override;
  std::unique_ptr<PreparedKey> PrepareKey(const uint8_t key[16]) override;

 private:
  void* AesProvider();
  void* HmacProvider();

  // BCRYPT_ALG_HANDLE values; null until opened. A failed open is retried by the next call.
  std::atomic<void*> aes_{nullptr};
  std::atomic<void*> hmac_{nullptr};
};

}  // namespace tarvex::platform
