#pragma once

#include <memory>

#include "platform/crypto.h"

namespace tarvex::platform {

// The crypto seam on OpenSSL libcrypto. The algorithms are fetched once and the cipher and MAC
// contexts are pooled, because OpenSSL 3 would otherwise look the algorithm up again for every
// block; a context is re-keyed with zeros before it goes back to the pool, so no key schedule of
// a caller outlives its call. A prepared key has contexts of its own, keyed once.
class OpensslCrypto final : public Crypto {
 public:
  OpensslCrypto();
  ~OpensslCrypto() override;
  OpensslCrypto(const OpensslCrypto&) = delete;
  OpensslCrypto& operator=(const OpensslCrypto&) = delete;

  bool AesEncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) override;
  bool HmacSha256(const uint8_t* key, uint32_t keyLength, std::span<const HmacPart> parts,
                  uint8_t mac[32]) override;
  bool RandomBytes(uint8_t* out, size_t length) override;
  std::unique_ptr<PreparedKey> PrepareKey(const uint8_t key[16]) override;

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace tarvex::platform
