// AES-128 encryption of one block (FIPS-197), all the secure link needs: counter mode and the
// handshake key derivation only ever encrypt.
//
// The S-box is computed, not looked up: the multiplicative inverse in GF(2^8) as x^254 followed
// by the affine map, four bytes at a time in one 32-bit word. No step indexes memory with a
// secret, and the multiplications use masks instead of branches, so the time taken and the
// memory touched are the same for every key and block (a table would leak both through the
// cache or the flash accelerator's prefetch on a part that has one). The price is speed, about
// 50 word S-box steps of 11 multiplications per block, which the link's short records afford.
// The round keys are made as the rounds go and never stored as a whole schedule.
#pragma once

#include <cstdint>

namespace tarvex::device {

void Aes128EncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);

// The working values of one block: the round key (the last one gives the key back) and the
// state.
struct Aes128Scratch {
  uint32_t roundKey[4];
  uint32_t state[4];
  uint32_t shifted[4];
};

// The same in working space of the caller's, which holds only zeros on return: the form above
// uses one on its stack, and tests see the erasure through this one.
void Aes128EncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16],
                        Aes128Scratch& scratch);

}  // namespace tarvex::device
