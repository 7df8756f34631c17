#include "device/crypto/aes128.h"

#include "device/crypto/wipe.h"

namespace tarvex::device {
namespace {

constexpr uint32_t kLowBits = 0x01010101u;

// Multiplication by x in GF(2^8) of each byte of the word.
uint32_t Times2(uint32_t w) {
  return ((w & 0x7F7F7F7Fu) << 1) ^ (((w >> 7) & kLowBits) * 0x1Bu);
}

// Bytewise product in GF(2^8) of two words: a shift-and-add over b's bits, each bit turned into
// a whole-byte mask instead of a branch.
uint32_t Multiply(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (int bit = 0; bit < 8; ++bit) {
    product ^= a & (((b >> bit) & kLowBits) * 0xFFu);
    a = Times2(a);
  }
  return product;
}

// x^254 of each byte: the inverse of a non-zero byte, and 0 for 0, as the S-box wants.
// x^2, x^3, x^12, x^15, x^240, x^252, x^254: four products and seven squarings.
uint32_t Inverse(uint32_t x) {
  const uint32_t x2 = Multiply(x, x);
  const uint32_t x3 = Multiply(x2, x);
  uint32_t x12 = Multiply(x3, x3);
  x12 = Multiply(x12, x12);
  const uint32_t x15 = Multiply(x12, x3);
  uint32_t x240 = x15;
  for (int i = 0; i < 4; ++i) x240 = Multiply(x240, x240);
  return Multiply(Multiply(x240, x12), x2);
}

// Rotates each byte of the word left by `n` bits (1 to 7).
uint32_t RotateBytes(uint32_t w, int n) {
  const uint32_t high = kLowBits * ((0xFFu << n) & 0xFFu);
  const uint32_t low = kLowBits * (0xFFu >> (8 - n));
  return ((w << n) & high) | ((w >> (8 - n)) & low);
}

// The S-box on the four bytes of a word.
uint32_t SubWord(uint32_t w) {
  const uint32_t b = Inverse(w);
  return b ^ RotateBytes(b, 1) ^ RotateBytes(b, 2) ^ RotateBytes(b, 3) ^ RotateBytes(b, 4) ^
         (kLowBits * 0x63u);
}

uint32_t RotateRight(uint32_t w, int n) {
  return (w >> n) | (w << (32 - n));
}

uint32_t Load(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Store(uint32_t w, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(w >> (8 * i));
}

// One key expansion step: the next four round-key words from the last four.
void NextRoundKey(uint32_t key[4], uint32_t roundConstant) {
  key[0] ^= SubWord(RotateRight(key[3], 8)) ^ roundConstant;
  key[1] ^= key[0];
  key[2] ^= key[1];
  key[3] ^= key[2];
}

}  // namespace

// The state is four column words, row r of a column in the word's byte r (the block's byte order
// read little-endian), so SubBytes and MixColumns work on whole words.
void Aes128EncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
  Aes128Scratch scratch;
  Aes128EncryptBlock(key, in, out, scratch);
}

void Aes128EncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16],
                        Aes128Scratch& scratch) {
  uint32_t(&roundKey)[4] = scratch.roundKey;
  uint32_t(&state)[4] = scratch.state;
  uint32_t(&shifted)[4] = scratch.shifted;
  for (int c = 0; c < 4; ++c) {
    roundKey[c] = Load(key + 4 * c);
    state[c] = Load(in + 4 * c) ^ roundKey[c];
  }
  uint32_t roundConstant = 1;
  for (int round = 1; round <= 10; ++round) {
    for (int c = 0; c < 4; ++c) state[c] = SubWord(state[c]);
    // ShiftRows: row r of column c comes from column c + r.
    for (int c = 0; c < 4; ++c) {
      shifted[c] = (state[c] & 0x000000FFu) | (state[(c + 1) % 4] & 0x0000FF00u) |
                   (state[(c + 2) % 4] & 0x00FF0000u) | (state[(c + 3) % 4] & 0xFF000000u);
    }
    NextRoundKey(roundKey, roundConstant);
    roundConstant = Times2(roundConstant);  // public: 01 02 04 ... 80 1B 36
    for (int c = 0; c < 4; ++c) {
      uint32_t column = shifted[c];
      if (round != 10) {
        // MixColumns: row r becomes 2·a[r] + 3·a[r+1] + a[r+2] + a[r+3].
        const uint32_t next = RotateRight(column, 8);
        column = Times2(column ^ next) ^ next ^ RotateRight(column, 16) ^ RotateRight(column, 24);
      }
      state[c] = column ^ roundKey[c];
    }
  }
  for (int c = 0; c < 4; ++c) Store(state[c], out + 4 * c);
  SecureWipe(&scratch, sizeof scratch);
}

}  // namespace tarvex::device
