// The device's own crypto as the primitives of the secure link's layout (wire/secure_layout.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/crypto/aes128.h"
#include "device/crypto/sha256.h"
#include "wire/link_primitives.h"

namespace tarvex::device {

class DevicePrimitives final : public wire::LinkPrimitives {
 public:
  static constexpr size_t kKeySize = 16;

  DevicePrimitives() = default;
  ~DevicePrimitives();  // forgets the prepared key
  DevicePrimitives(const DevicePrimitives&) = delete;
  DevicePrimitives& operator=(const DevicePrimitives&) = delete;

  // Expands the AES key schedule and the HMAC pad states of one 16-byte key (a handshake or
  // session key) once. A call given the same key bytes then runs from them; any other key is
  // prepared for that call alone.
  void PrepareKey(const uint8_t key[kKeySize]);
  // Wipes the prepared key and everything made from it, a block computed ahead included.
  void ForgetKey();
  bool HoldsKey() const { return prepared_; }

  // Names the input block that a later call under the prepared key will most likely start with
  // (the device's next record's first counter block). A call under that key that leaves one lane
  // of the AES pair empty fills it with this block, and the later call takes its output from
  // there: a one-block answer to a one-block command then costs one AES run, not two. The block
  // is public (a direction, a sequence number, an index); what is computed from it is keystream
  // and is wiped when taken, when another block is named and with the key.
  void ExpectBlock(const uint8_t block[16]);
  bool HoldsBlockAhead() const { return ahead_; }

  bool AesEncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) override;
  size_t AesEncryptBlocks(const uint8_t key[16], const uint8_t* in, uint8_t* out,
                          size_t count) override;
  bool HmacSha256(const uint8_t* key, uint32_t keyLength, const wire::MacPart* parts,
                  size_t partCount, uint8_t mac[32]) override;
  void Wipe(void* data, size_t length) override;
  bool EqualInConstantTime(const uint8_t* a, const uint8_t* b, size_t length) override;

 private:
  // True when `key` is the prepared key (compared in constant time: the bytes are secret, which
  // key the caller uses is not).
  bool IsPrepared(const uint8_t* key, size_t keyLength) const;

  // Runs `count` blocks under the prepared key, an odd last block paired with the expected one.
  void EncryptPrepared(const uint8_t* in, uint8_t* out, size_t count);
  void DropBlockAhead();

  bool prepared_ = false;
  bool expecting_ = false;  // expectedIn_ names a block not yet computed
  bool ahead_ = false;      // aheadOut_ holds the output of expectedIn_
  uint8_t expectedIn_[16] = {};
  uint8_t aheadOut_[16] = {};
  uint8_t key_[kKeySize] = {};
  Aes128Key aes_ = {};
  HmacSha256Key mac_ = {};
};

}  // namespace tarvex::device
