#include "wire/secure_layout.h"

#include <cstring>

namespace tarvex::wire {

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

bool CtrTransform(LinkPrimitives& p, const uint8_t key[16], uint8_t direction, uint32_t sequence,
                  const uint8_t* in, uint8_t* out, uint32_t length) {
  // Counter blocks go to the primitives two at a time, for an AES that runs several at once
  // (the device's runs pairs); more would only lengthen the device's stack.
  constexpr uint32_t kBlocksPerStep = 2;
  uint8_t counter[16];
  uint8_t counters[kBlocksPerStep * 16];
  uint8_t keystream[kBlocksPerStep * 16];
  // 64-bit offset: a length near 2^32 must not wrap the loop.
  uint32_t index = 0;
  for (uint64_t offset = 0; offset < length;) {
    const uint64_t left = length - offset;
    const uint32_t blocks =
        left >= 16 * kBlocksPerStep ? kBlocksPerStep : static_cast<uint32_t>((left + 15) / 16);
    for (uint32_t b = 0; b < blocks; ++b) {
      BuildCounterBlock(direction, sequence, index++, counter);
      std::memcpy(counters + 16 * b, counter, sizeof counter);
    }
    const size_t encrypted = p.AesEncryptBlocks(key, counters, keystream, blocks);
    const uint64_t done = 16 * static_cast<uint64_t>(encrypted < blocks ? encrypted : blocks);
    const uint32_t n = static_cast<uint32_t>(left < done ? left : done);
    for (uint32_t j = 0; j < n; ++j) out[offset + j] = in[offset + j] ^ keystream[j];
    offset += n;
    p.Wipe(counter, sizeof counter);
    p.Wipe(counters, sizeof counters);
    p.Wipe(keystream, sizeof keystream);
    if (encrypted != blocks) return false;
  }
  return true;
}

bool HmacSha256Parts(LinkPrimitives& p, const uint8_t* key, uint32_t keyLength,
                     const MacPart* parts, size_t partCount, uint8_t* out, uint32_t outLength) {
  if (outLength < 1 || outLength > 32 || out == nullptr) return false;
  uint8_t mac[32];
  const bool ok = p.HmacSha256(key, keyLength, parts, partCount, mac);
  if (ok) std::memcpy(out, mac, outLength);
  p.Wipe(mac, sizeof mac);
  return ok;
}

bool ComputeRecordTag(LinkPrimitives& p, const uint8_t key[16], uint8_t direction,
                      uint32_t sequence, const uint8_t* ciphertext, uint32_t length,
                      uint8_t tag[kRecordTagSize]) {
  const uint8_t label = LabelRecordTag;
  uint8_t sequenceBytes[4];
  StoreLe32(sequence, sequenceBytes);
  const MacPart parts[] = {
      {&label, 1}, {&direction, 1}, {sequenceBytes, sizeof sequenceBytes}, {ciphertext, length}};
  return HmacSha256Parts(p, key, kKeySize, parts, 4, tag, kRecordTagSize);
}

bool DeriveHandshakeKey(LinkPrimitives& p, const uint8_t masterKey[16],
                        const uint8_t deviceNonce[kDeviceNonceSize], uint8_t handshakeKey[16]) {
  uint8_t block[16];
  std::memcpy(block, deviceNonce, kDeviceNonceSize);
  std::memcpy(block + kDeviceNonceSize, KdfFiller, sizeof KdfFiller);
  const bool keyed = p.AesEncryptBlock(masterKey, block, handshakeKey);
  p.Wipe(block, sizeof block);
  return keyed;
}

bool ComputeDeviceProof(LinkPrimitives& p, const uint8_t handshakeKey[16],
                        const uint8_t hostNonce[kNonceSize], const uint8_t deviceRandom[kNonceSize],
                        const uint8_t deviceNonce[kDeviceNonceSize], uint8_t proof[kProofSize]) {
  const MacPart parts[] = {{&LabelDeviceProof, 1},
                           {hostNonce, kNonceSize},
                           {deviceRandom, kNonceSize},
                           {deviceNonce, kDeviceNonceSize}};
  return HmacSha256Parts(p, handshakeKey, kKeySize, parts, 4, proof, kProofSize);
}

bool ComputeHostProof(LinkPrimitives& p, const uint8_t handshakeKey[16],
                      const uint8_t deviceRandom[kNonceSize], const uint8_t hostNonce[kNonceSize],
                      uint8_t proof[kProofSize]) {
  const MacPart parts[] = {
      {&LabelHostProof, 1}, {deviceRandom, kNonceSize}, {hostNonce, kNonceSize}};
  return HmacSha256Parts(p, handshakeKey, kKeySize, parts, 3, proof, kProofSize);
}

bool DeriveSessionKey(LinkPrimitives& p, const uint8_t handshakeKey[16],
                      const uint8_t hostNonce[kNonceSize], const uint8_t deviceRandom[kNonceSize],
                      uint8_t sessionKey[16]) {
  const MacPart parts[] = {
      {&LabelSessionKey, 1}, {hostNonce, kNonceSize}, {deviceRandom, kNonceSize}};
  return HmacSha256Parts(p, handshakeKey, kKeySize, parts, 3, sessionKey, kKeySize);
}

bool SealRecord(LinkPrimitives& p, const uint8_t key[16], uint8_t type, uint8_t direction,
                uint32_t sequence, const uint8_t* text, uint32_t length, uint8_t* record) {
  record[0] = type;
  record[1] = static_cast<uint8_t>(length + kRecordLengthOverhead);
  StoreLe32(sequence, record + 2);
  uint8_t* ciphertext = record + kRecordHeaderSize;
  return CtrTransform(p, key, direction, sequence, text, ciphertext, length) &&
         ComputeRecordTag(p, key, direction, sequence, ciphertext, length, ciphertext + length);
}

bool OpenRecord(LinkPrimitives& p, const uint8_t key[16], uint8_t direction, const uint8_t* record,
                uint32_t expectedSequence, uint8_t* text, uint32_t& textLength) {
  const uint32_t length = record[1] - kRecordLengthOverhead;
  const uint32_t sequence = LoadLe32(record + 2);
  const uint8_t* ciphertext = record + kRecordHeaderSize;

  uint8_t expectedTag[kRecordTagSize] = {};
  if (!ComputeRecordTag(p, key, direction, sequence, ciphertext, length, expectedTag)) {
    return false;
  }
  // The tag is compared in constant time; both checks are made before either is acted on.
  const bool tagMatches = p.EqualInConstantTime(ciphertext + length, expectedTag, kRecordTagSize);
  const bool sequenceMatches = sequence == expectedSequence;
  p.Wipe(expectedTag, sizeof expectedTag);
  if (!(tagMatches && sequenceMatches)) return false;
  if (!CtrTransform(p, key, direction, sequence, ciphertext, text, length)) return false;
  textLength = length;
  return true;
}

}  // namespace tarvex::wire
