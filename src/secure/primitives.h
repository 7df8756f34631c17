// The cryptographic primitives of the secure link, on the crypto seam: AES-128 on one block, the
// counter-mode transform, HMAC-SHA256 over parts with truncation, and the 8-byte record tag.
// Stateless; each erases the secret intermediates it produced (counter block, keystream, full
// MAC) before it returns, on success and on failure. They log nothing: callers decide what a
// failure means.
#pragma once

#include <cstdint>
#include <span>

#include "platform/crypto.h"

namespace tarvex::secure {

inline constexpr uint32_t kRecordTagSize = 8;

// True when `out` holds the AES-128 encryption of `in` under `key`.
bool AesEncryptBlock(platform::Crypto& crypto, const uint8_t key[16], const uint8_t in[16],
                     uint8_t out[16]);

// The counter block of one 16-byte keystream step: byte 0 the direction constant, 1-7 zero,
// 8-11 the record's sequence number least significant byte first, 12-15 the block index most
// significant byte first.
void BuildCounterBlock(uint8_t direction, uint32_t sequence, uint32_t blockIndex,
                       uint8_t (&block)[16]);

// Encrypts and decrypts alike. Length 0 does nothing and succeeds. On a failure the output of
// the earlier steps stays written. `in` and `out` may be the same buffer.
bool CtrTransform(platform::Crypto& crypto, const uint8_t key[16], uint8_t direction,
                  uint32_t sequence, const uint8_t* in, uint8_t* out, uint32_t length);

// HMAC-SHA256 under key over the concatenation of the parts (a part with a null address or a
// zero size contributes nothing), truncated to outLength (1 to 32). On failure `out` is not
// touched.
bool HmacSha256Parts(platform::Crypto& crypto, const uint8_t* key, uint32_t keyLength,
                     std::span<const platform::HmacPart> parts, uint8_t* out, uint32_t outLength);

// The first 8 bytes of HMAC-SHA256 under key of LabelRecordTag, the direction constant, the
// sequence number (least significant byte first) and the ciphertext. On failure `tag` is not
// touched.
bool ComputeRecordTag(platform::Crypto& crypto, const uint8_t key[16], uint8_t direction,
                      uint32_t sequence, const uint8_t* ciphertext, uint32_t length,
                      uint8_t tag[kRecordTagSize]);

// Little-endian 32-bit values as the records carry them.
inline void StoreLe32(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}
inline uint32_t LoadLe32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace tarvex::secure
