// The secure link's layout (wire/secure_layout.h) over the crypto seam: AES-128 on one block, the
// counter-mode transform, HMAC-SHA256 over parts with truncation, and the 8-byte record tag.
// Stateless; each erases the secret intermediates it produced (counter block, keystream, full
// MAC) before it returns, on success and on failure. They log nothing: callers decide what a
// failure means.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/crypto.h"
#include "wire/link_primitives.h"
#include "wire/secure_layout.h"

namespace tarvex::secure {

using wire::BuildCounterBlock;
using wire::kRecordTagSize;
using wire::LoadLe32;
using wire::StoreLe32;

// The crypto seam as the primitives of the wire layout. One key (a session's) can be prepared:
// calls given its bytes then run from its key schedule and pad states; any other key is set up
// for that call alone.
class CryptoPrimitives final : public wire::LinkPrimitives {
 public:
  explicit CryptoPrimitives(platform::Crypto& crypto) : crypto_(crypto) {}
  ~CryptoPrimitives();  // forgets the prepared key
  CryptoPrimitives(const CryptoPrimitives&) = delete;
  CryptoPrimitives& operator=(const CryptoPrimitives&) = delete;

  // Prepares `key` in place of any earlier one. When the backend cannot, the key's calls take
  // the one-shot path.
  void PrepareKey(const uint8_t key[wire::kKeySize]);
  // Wipes the prepared key and everything made from it.
  void ForgetKey();
  bool HoldsKey() const { return prepared_ != nullptr; }

  bool AesEncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) override;
  size_t AesEncryptBlocks(const uint8_t key[16], const uint8_t* in, uint8_t* out,
                          size_t count) override;
  bool HmacSha256(const uint8_t* key, uint32_t keyLength, const wire::MacPart* parts,
                  size_t partCount, uint8_t mac[32]) override;
  void Wipe(void* data, size_t length) override;
  bool EqualInConstantTime(const uint8_t* a, const uint8_t* b, size_t length) override;

 private:
  // True when `key` is the prepared key. The bytes are compared in constant time: they are
  // secret, which key a caller uses is not.
  bool IsPrepared(const uint8_t* key, size_t keyLength) const;

  platform::Crypto& crypto_;
  std::unique_ptr<platform::PreparedKey> prepared_;
  uint8_t key_[wire::kKeySize] = {};
};

// True when `out` holds the AES-128 encryption of `in` under `key`.
bool AesEncryptBlock(platform::Crypto& crypto, const uint8_t key[16], const uint8_t in[16],
                     uint8_t out[16]);

// wire::CtrTransform on the crypto seam.
bool CtrTransform(platform::Crypto& crypto, const uint8_t key[16], uint8_t direction,
                  uint32_t sequence, const uint8_t* in, uint8_t* out, uint32_t length);

// wire::HmacSha256Parts on the crypto seam.
bool HmacSha256Parts(platform::Crypto& crypto, const uint8_t* key, uint32_t keyLength,
                     std::span<const platform::HmacPart> parts, uint8_t* out, uint32_t outLength);

// wire::ComputeRecordTag on the crypto seam.
bool ComputeRecordTag(platform::Crypto& crypto, const uint8_t key[16], uint8_t direction,
                      uint32_t sequence, const uint8_t* ciphertext, uint32_t length,
                      uint8_t tag[kRecordTagSize]);

}  // namespace tarvex::secure
