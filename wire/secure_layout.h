// The secure link's layout (docs/protocol.md, "Secure link"): the sizes of its messages and
// records, the counter block, the record tag's input, and the inputs of the handshake key, the
// two proofs and the session key, computed over the primitives each side brings. Each function
// erases the secret intermediates it produced before it returns, on success and on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/link_primitives.h"
#include "wire/wire_constants.h"

namespace tarvex::wire {

inline constexpr uint32_t kKeySize = 16;
inline constexpr uint32_t kDeviceNonceSize = 12;
inline constexpr uint32_t kNonceSize = 16;
inline constexpr uint32_t kProofSize = 16;
inline constexpr uint32_t kRecordTagSize = 8;
inline constexpr uint32_t kRecordHeaderSize = 6;  // type, length, sequence number
inline constexpr uint32_t kRecordOverhead = kRecordHeaderSize + kRecordTagSize;
// A record's length byte counts the sequence number, the text and the tag.
inline constexpr uint32_t kRecordLengthOverhead = 4 + kRecordTagSize;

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

// The counter block of one 16-byte keystream step: byte 0 the direction constant, 1-7 zero,
// 8-11 the record's sequence number least significant byte first, 12-15 the block index most
// significant byte first.
void BuildCounterBlock(uint8_t direction, uint32_t sequence, uint32_t blockIndex,
                       uint8_t (&block)[16]);

// Encrypts and decrypts alike. Length 0 does nothing and succeeds. On a failure the output of
// the earlier steps stays written. `in` and `out` may be the same buffer.
bool CtrTransform(LinkPrimitives& p, const uint8_t key[16], uint8_t direction, uint32_t sequence,
                  const uint8_t* in, uint8_t* out, uint32_t length);

// HMAC-SHA256 under key over the concatenation of the parts, truncated to outLength (1 to 32).
// On failure `out` is not touched.
bool HmacSha256Parts(LinkPrimitives& p, const uint8_t* key, uint32_t keyLength,
                     const MacPart* parts, size_t partCount, uint8_t* out, uint32_t outLength);

// The first 8 bytes of HMAC-SHA256 under key of LabelRecordTag, the direction constant, the
// sequence number (least significant byte first) and the ciphertext. On failure `tag` is not
// touched.
bool ComputeRecordTag(LinkPrimitives& p, const uint8_t key[16], uint8_t direction,
                      uint32_t sequence, const uint8_t* ciphertext, uint32_t length,
                      uint8_t tag[kRecordTagSize]);

// The handshake key: AES under the master key of the device nonce followed by KdfFiller.
bool DeriveHandshakeKey(LinkPrimitives& p, const uint8_t masterKey[16],
                        const uint8_t deviceNonce[kDeviceNonceSize], uint8_t handshakeKey[16]);
// The device proof: MAC of LabelDeviceProof, host nonce, device random, device nonce.
bool ComputeDeviceProof(LinkPrimitives& p, const uint8_t handshakeKey[16],
                        const uint8_t hostNonce[kNonceSize], const uint8_t deviceRandom[kNonceSize],
                        const uint8_t deviceNonce[kDeviceNonceSize], uint8_t proof[kProofSize]);
// The host proof: MAC of LabelHostProof, device random, host nonce.
bool ComputeHostProof(LinkPrimitives& p, const uint8_t handshakeKey[16],
                      const uint8_t deviceRandom[kNonceSize], const uint8_t hostNonce[kNonceSize],
                      uint8_t proof[kProofSize]);
// The session key: MAC of LabelSessionKey, host nonce, device random.
bool DeriveSessionKey(LinkPrimitives& p, const uint8_t handshakeKey[16],
                      const uint8_t hostNonce[kNonceSize], const uint8_t deviceRandom[kNonceSize],
                      uint8_t sessionKey[16]);

// Writes one record of `type` for `length` text bytes (at most kMaxRecordText) into `record`
// (room for length + kRecordOverhead): header, ciphertext, tag. On failure the caller erases
// what was written.
bool SealRecord(LinkPrimitives& p, const uint8_t key[16], uint8_t type, uint8_t direction,
                uint32_t sequence, const uint8_t* text, uint32_t length, uint8_t* record);

// Takes a whole record whose length byte is at least kRecordLengthOverhead: true when its tag
// and its sequence number (`expectedSequence`) both match, both checked before either is acted
// on, and then its text is decrypted into `text` (room for the text) and its length set.
bool OpenRecord(LinkPrimitives& p, const uint8_t key[16], uint8_t direction, const uint8_t* record,
                uint32_t expectedSequence, uint8_t* text, uint32_t& textLength);

}  // namespace tarvex::wire
