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
  // Goes on from the state `h` after whole blocks of `bytesDone` bytes (a multiple of 64).
  void Resume(const uint32_t h[8], uint64_t bytesDone);
  // The state after a whole number of blocks (the block buffer empty), for Resume.
  void SaveState(uint32_t h[8]) const;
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

// An HMAC key prepared once: the SHA-256 states after its inner pad (key XOR 0x36) and after its
// outer pad (key XOR 0x5C), so that a MAC under it costs the compressions of the message and
// one more, not two more for the pads.
struct HmacSha256Key {
  uint32_t inner[8];
  uint32_t outer[8];

  // A key longer than 64 bytes is hashed first, as RFC 2104 says.
  void Set(const uint8_t* key, size_t keyLength);
  void Wipe();
};

class HmacSha256 {
 public:
  static constexpr size_t kMacSize = 32;

  HmacSha256() = default;
  ~HmacSha256();
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  void Start(const uint8_t* key, size_t keyLength);
  void Start(const HmacSha256Key& key);
  void Update(const uint8_t* data, size_t length);
  // Writes the full 32-byte MAC and wipes every key-dependent byte.
  void Finish(uint8_t mac[kMacSize]);

 private:
  Sha256 inner_;
  uint32_t outerState_[8] = {};  // the outer pad's state, kept for Finish
};

}  // namespace tarvex::device
