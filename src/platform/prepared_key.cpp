/*
 * Supplies the default Crypto::PrepareKey: a CopiedKey keeps its own 16-byte copy of the key and
 * hands it to the backend's one-shot AES and HMAC calls each time.
 */
#include <cstring>

#include "platform/crypto.h"

namespace tarvex::platform {
namespace {

// The key as a copy, run through the one-shot operations of its backend.
class CopiedKey final : public PreparedKey {
 public:
  CopiedKey(Crypto& crypto, const uint8_t key[16]) : crypto_(crypto) {
    std::memcpy(key_, key, sizeof key_);
  }
  // The copy is erased on destruction; copying is deleted, so there is one copy to erase.
  ~CopiedKey() override { SecureZero(key_, sizeof key_); }
  CopiedKey(const CopiedKey&) = delete;
  CopiedKey& operator=(const CopiedKey&) = delete;

  bool AesEncryptBlocks(const uint8_t* in, uint8_t* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      // Encrypts 16-byte blocks one by one; on the first failure it returns false, with earlier
      // outputs already written.
      if (!crypto_.AesEncryptBlock(key_, in + 16 * i, out + 16 * i)) return false;
    }
    return true;
  }

  bool HmacSha256(std::span<const HmacPart> parts, uint8_t mac[32]) override {
    return crypto_.HmacSha256(key_, sizeof key_, parts, mac);
  }

 private:
  Crypto& crypto_;
  uint8_t key_[16];
};

}  // namespace

std::unique_ptr<PreparedKey> Crypto::PrepareKey(const uint8_t key[16]) {
  return std::make_unique<CopiedKey>(*this, key);
}

}  // namespace tarvex::platform
