// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104) for the device: fed in pieces, no heap, and
// every buffer that held key material or message bytes is wiped when the result is taken.
// The only table, the round constants, is indexed by the round number, never by data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::device {

class Sha256 {
 public:
  static constexpr size_t kDigestSize = 32;
  static constexpr size_t kBlockSize = 64;

  Sha256() { Start(); }
  ~Sha256() { Wipe(); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Start();
  void Update(const uint8_t* data, size_t length);
  // Writes the digest and wipes the state; Start() begins a new one.
  void Finish(uint8_t digest[kDigestSize]);

 private:
  void Compress(const uint8_t block[kBlockSize]);
  void Wipe();

  uint32_t h_[8];
  uint8_t block_[kBlockSize];
  size_t fill_;
  uint64_t totalBytes_;
};

class HmacSha256 {
 public:
  static constexpr size_t kMacSize = 32;

  HmacSha256() = default;
  ~HmacSha256();
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  // A key longer than 64 bytes is hashed first, as RFC 2104 says.
  void Start(const uint8_t* key, size_t keyLength);
  void Update(const uint8_t* data, size_t length);
  // Writes the full 32-byte MAC and wipes every key-dependent byte.
  void Finish(uint8_t mac[kMacSize]);

 private:
  Sha256 inner_;
  uint8_t outerPad_[Sha256::kBlockSize] = {};  // key XOR 0x5C, kept for Finish
};

}  // namespace tarvex::device
