// AES-128 encryption (FIPS-197), all the secure link needs: counter mode and the handshake key
// derivation only ever encrypt.
//
// Bitsliced, two blocks at a time: the 32 bytes of two blocks are held as eight 32-bit words,
// word j holding bit j of every byte, so that one boolean operation on a word acts on that bit
// of all 32 bytes at once. The S-box is a circuit of AND and XOR gates on those words (the
// inverse in GF(2^8) as x^254, then the affine map); ShiftRows and MixColumns are fixed shifts
// and masks. Nothing indexes memory with a key or data byte and nothing branches on one, so the
// time taken and the memory touched are the same for every key and block: a table would leak
// both through the cache, or the flash accelerator's prefetch on a part that has one. The round
// keys are expanded once per key (Aes128ExpandKey) and kept in the same sliced form.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::device {

// The eleven round keys, each as the eight bit planes of one block (16 bits a plane).
struct Aes128Key {
  uint16_t planes[11][8];
};

void Aes128ExpandKey(const uint8_t key[16], Aes128Key& expanded);

// Encrypts `count` consecutive 16-byte blocks, two at a time; `in` and `out` may be the same
// buffer.
void Aes128EncryptBlocks(const Aes128Key& key, const uint8_t* in, uint8_t* out, size_t count);

// One block under a key used once: the key is expanded for it.
void Aes128EncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);

// The working values of one block under a key used once: the expanded key and the bit planes.
struct Aes128Scratch {
  Aes128Key key;
  uint32_t planes[8];
};

// The same in working space of the caller's, which holds only zeros on return: the form above
// uses one on its stack, and tests see the erasure through this one.
void Aes128EncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16],
                        Aes128Scratch& scratch);

}  // namespace tarvex::device
