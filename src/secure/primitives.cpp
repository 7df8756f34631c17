/*
 * Wraps a platform::Crypto and holds at most one prepared key with a copy of its bytes. Each call
 * whose key matches that copy, compared in constant time, goes through the prepared object; any
 * other key goes through the plain per-call crypto routines. PrepareKey and the destructor both
 * forget the earlier key and zero the copy first. The free functions build a temporary wrapper
 * with nothing prepared and pass it to the wire routines.
 */
#include "secure/primitives.h"

#include <cstring>

namespace tarvex::secure {

CryptoPrimitives::~CryptoPrimitives() {
  ForgetKey();
}

void CryptoPrimitives::PrepareKey(const uint8_t key[wire::kKeySize]) {
  // Forgetting first means a failed preparation leaves no earlier key active and key_ zeroed, so
  // IsPrepared stays false.
  ForgetKey();
  prepared_ = crypto_.PrepareKey(key);
  if (prepared_) std::memcpy(key_, key, sizeof key_);
}

void CryptoPrimitives::ForgetKey() {
  prepared_.reset();
  platform::SecureZero(key_, sizeof key_);
}

bool CryptoPrimitives::IsPrepared(const uint8_t* key, size_t keyLength) const {
  // The length is checked before comparing, so a key of another length, such as a 32-byte HMAC
  // key, never matches the 16-byte copy.
  return prepared_ != nullptr && keyLength == wire::kKeySize && key != nullptr &&
         platform::ConstantTimeEqual(key, key_, sizeof key_);
}

bool CryptoPrimitives::AesEncryptBlock(const uint8_t key[16], const uint8_t in[16],
                                       uint8_t out[16]) {
  if (IsPrepared(key, wire::kKeySize)) return prepared_->AesEncryptBlocks(in, out, 1);
  return crypto_.AesEncryptBlock(key, in, out);
}

size_t CryptoPrimitives::AesEncryptBlocks(const uint8_t key[16], const uint8_t* in, uint8_t* out,
                                          size_t count) {
  // A count of 0 never reaches the prepared object.
  if (count > 0 && IsPrepared(key, wire::kKeySize)) {
    // The prepared call is all or nothing: it reports either every block or none.
    return prepared_->AesEncryptBlocks(in, out, count) ? count : 0;
  }
  return LinkPrimitives::AesEncryptBlocks(key, in, out, count);  // one at a time
}

bool CryptoPrimitives::HmacSha256(const uint8_t* key, uint32_t keyLength,
                                  const wire::MacPart* parts, size_t partCount, uint8_t mac[32]) {
  // A null list with a count of 0 passes as an empty message.
  if (parts == nullptr && partCount != 0) return false;
  if (IsPrepared(key, keyLength)) {
    return prepared_->HmacSha256(std::span<const wire::MacPart>(parts, partCount), mac);
  }
  return crypto_.HmacSha256(key, keyLength, parts, partCount, mac);
}

void CryptoPrimitives::Wipe(void* data, size_t length) {
  platform::SecureZero(data, length);
}

bool CryptoPrimitives::EqualInConstantTime(const uint8_t* a, const uint8_t* b, size_t length) {
  return platform::ConstantTimeEqual(a, b, length);
}

bool AesEncryptBlock(platform::Crypto& crypto, const uint8_t key[16], const uint8_t in[16],
                     uint8_t out[16]) {
  return crypto.AesEncryptBlock(key, in, out);
}

bool CtrTransform(platform::Crypto& crypto, const uint8_t key[16], uint8_t direction,
                  uint32_t sequence, const uint8_t* in, uint8_t* out, uint32_t length) {
  // Nothing is prepared here, so every call falls through to the plain crypto routines.
  CryptoPrimitives primitives(crypto);
  return wire::CtrTransform(primitives, key, direction, sequence, in, out, length);
}

bool HmacSha256Parts(platform::Crypto& crypto, const uint8_t* key, uint32_t keyLength,
                     std::span<const platform::HmacPart> parts, uint8_t* out, uint32_t outLength) {
  CryptoPrimitives primitives(crypto);
  return wire::HmacSha256Parts(primitives, key, keyLength, parts.data(), parts.size(), out,
                               outLength);
}

bool ComputeRecordTag(platform::Crypto& crypto, const uint8_t key[16], uint8_t direction,
                      uint32_t sequence, const uint8_t* ciphertext, uint32_t length,
                      uint8_t tag[kRecordTagSize]) {
  CryptoPrimitives primitives(crypto);
  return wire::ComputeRecordTag(primitives, key, direction, sequence, ciphertext, length, tag);
}

}  // namespace tarvex::secure
