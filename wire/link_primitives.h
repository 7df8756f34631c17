// What the secure link's layout (wire/secure_layout.h) is computed with: AES-128 on one block and
// HMAC-SHA256, with the erasing and comparing of secrets. Each side brings its own: the library
// its platform's crypto (OpenSSL, CNG), the device its own code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::wire {

// One input range of an HMAC computation. A null address or a zero size contributes nothing.
struct MacPart {
  const uint8_t* data;
  uint32_t size;
};

class LinkPrimitives {
 public:
  // True when `out` holds the AES-128 encryption of `in` under `key`.
  virtual bool AesEncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) = 0;
  // The same for `count` consecutive blocks of `in` into `out`; returns how many blocks, from
  // the first, were encrypted (`count` on success). A side whose AES works on several blocks at
  // once overrides it; this form takes them one by one and stops at the first failure.
  virtual size_t AesEncryptBlocks(const uint8_t key[16], const uint8_t* in, uint8_t* out,
                                  size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (!AesEncryptBlock(key, in + 16 * i, out + 16 * i)) return i;
    }
    return count;
  }
  // The full 32-byte HMAC-SHA256 under `key` over the concatenation of the parts.
  virtual bool HmacSha256(const uint8_t* key, uint32_t keyLength, const MacPart* parts,
                          size_t partCount, uint8_t mac[32]) = 0;
  // Sets `length` bytes to zero in a way the compiler may not remove.
  virtual void Wipe(void* data, size_t length) = 0;
  // Compares in time that depends only on `length`.
  virtual bool EqualInConstantTime(const uint8_t* a, const uint8_t* b, size_t length) = 0;

 protected:
  ~LinkPrimitives() = default;
};

}  // namespace tarvex::wire
