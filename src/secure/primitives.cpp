#include "secure/primitives.h"

#include <algorithm>
#include <cstring>

#include "wire/wire_constants.h"

namespace tarvex::secure {

bool AesEncryptBlock(platform::Crypto& crypto, const uint8_t key[16], const uint8_t in[16],
                     uint8_t out[16]) {
  return crypto.AesEncryptBlock(key, in, out);
}

void BuildCounterBlock(uint8_t direction, uint32_t sequence, uint32_t blockIndex,
                       uint8_t (&block)[16]) {
  std::memset(block, 0, sizeof block);
  block[0] = direction;
  StoreLe32(sequence, block + 8);
  block[12] = static_cast<uint8_t>(blockIndex >> 24);
  block[13] = static_cast<uint8_t>(blockIndex >> 16);
  block[14] = static_cast<uint8_t>(blockIndex >> 8);
  block[15] = static_cast<uint8_t>(blockIndex);
}

bool CtrTransform(platform::Crypto& crypto, const uint8_t key[16], uint8_t direction,
                  uint32_t sequence, const uint8_t* in, uint8_t* out, uint32_t length) {
  uint8_t counter[16];
  uint8_t keystream[16];
  // 64-bit offset: a length near 2^32 must not wrap the loop.
  uint32_t index = 0;
  for (uint64_t offset = 0; offset < length; offset += 16, ++index) {
    BuildCounterBlock(direction, sequence, index, counter);
    if (!AesEncryptBlock(crypto, key, counter, keystream)) {
      platform::SecureZero(counter, sizeof counter);
      platform::SecureZero(keystream, sizeof keystream);
      return false;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(16, length - offset));
    for (uint32_t j = 0; j < n; ++j) out[offset + j] = in[offset + j] ^ keystream[j];
    platform::SecureZero(counter, sizeof counter);
    platform::SecureZero(keystream, sizeof keystream);
  }
  return true;
}

bool HmacSha256Parts(platform::Crypto& crypto, const uint8_t* key, uint32_t keyLength,
                     std::span<const platform::HmacPart> parts, uint8_t* out, uint32_t outLength) {
  if (outLength < 1 || outLength > 32 || out == nullptr) return false;
  uint8_t mac[32];
  const bool ok = crypto.HmacSha256(key, keyLength, parts, mac);
  if (ok) std::memcpy(out, mac, outLength);
  platform::SecureZero(mac, sizeof mac);
  return ok;
}

bool ComputeRecordTag(platform::Crypto& crypto, const uint8_t key[16], uint8_t direction,
                      uint32_t sequence, const uint8_t* ciphertext, uint32_t length,
                      uint8_t tag[kRecordTagSize]) {
  const uint8_t label = wire::LabelRecordTag;
  uint8_t sequenceBytes[4];
  StoreLe32(sequence, sequenceBytes);
  const platform::HmacPart parts[] = {
      {&label, 1}, {&direction, 1}, {sequenceBytes, sizeof sequenceBytes}, {ciphertext, length}};
  return HmacSha256Parts(crypto, key, 16, parts, tag, kRecordTagSize);
}

}  // namespace tarvex::secure
