// The cryptography seam: AES-128 on one block, HMAC-SHA256 over parts, system random bytes, and
// a 16-byte key prepared once for many blocks and MACs. Backends may cache provider handles and
// contexts; the one-shot operations are stateless and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "wire/link_primitives.h"

namespace tarvex::platform {

// One input range of an HMAC computation. A null address or a zero count contributes nothing.
using HmacPart = wire::MacPart;

// One 16-byte key made ready once, for a session's records: the AES key schedule and the
// HMAC-SHA256 inner and outer states (the key's pads already hashed), so that a block or a MAC
// costs no key set-up. Destroying it wipes all of them. One caller at a time.
class PreparedKey {
 public:
  virtual ~PreparedKey() = default;
  // AES-128 of `count` consecutive 16-byte blocks of `in` into `out` (which may be `in`).
  virtual bool AesEncryptBlocks(const uint8_t* in, uint8_t* out, size_t count) = 0;
  // Full 32-byte HMAC-SHA256 under the key over the concatenation of the parts. A failure
  // leaves the key usable for the next MAC.
  virtual bool HmacSha256(std::span<const HmacPart> parts, uint8_t mac[32]) = 0;
};

class Crypto {
 public:
  virtual ~Crypto() = default;

  virtual bool AesEncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) = 0;

  // Full 32-byte HMAC-SHA256 under key over the concatenation of the parts.
  virtual bool HmacSha256(const uint8_t* key, uint32_t keyLength, std::span<const HmacPart> parts,
                          uint8_t mac[32]) = 0;

  // The same for callers that hold an address and a count; a null address with a count fails.
  bool HmacSha256(const uint8_t* key, uint32_t keyLength, const HmacPart* parts, size_t partCount,
                  uint8_t mac[32]) {
    if (parts == nullptr && partCount != 0) return false;
    return HmacSha256(key, keyLength, std::span<const HmacPart>(parts, partCount), mac);
  }

  // Bytes from the system's preferred random generator.
  virtual bool RandomBytes(uint8_t* out, size_t length) = 0;

  // `key` prepared for many operations, or null when the backend cannot (the one-shot
  // operations still work). This form keeps a copy of the key and runs the one-shot operations,
  // so each call still sets the key up; the backends override it.
  virtual std::unique_ptr<PreparedKey> PrepareKey(const uint8_t key[16]);
};

// Sets `length` bytes to zero in a way the compiler may not remove.
void SecureZero(void* data, size_t length);

// Compares in time that depends only on `length`: the XOR of every byte pair is combined with
// OR and tested once.
bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t length);

}  // namespace tarvex::platform
