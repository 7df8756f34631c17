#include "device/crypto/aes128.h"

#include "device/crypto/wipe.h"

// The sliced layout. Two blocks b = 0, 1 give 32 byte positions; the byte in row r, column c of
// block b (its byte 4c + r) sits at bit p = 16b + 4r + c of every plane, so a block is a 16-bit
// half and a row a 4-bit group of it. ShiftRows then rotates each row group, and MixColumns
// combines a row group with the other rows of its half, both with the same fixed shifts for
// every plane.
//
// Constant time: every function here works on whole words with AND, XOR, NOT, shifts by
// constants and constant masks; loops run a fixed number of times; the only branches are on the
// number of blocks and the round number, both public; memory is indexed only by loop counters
// and the fixed byte positions of the layout. No operation takes a time or touches an address
// that depends on a key or a block (the tests check the compiled object for tables).

namespace tarvex::device {
namespace {

using Planes = uint32_t[8];

// Exchanges the bits of `a` selected by `mask` << shift with the bits of `b` selected by mask.
[[gnu::always_inline]] inline void SwapMove(uint32_t& a, uint32_t& b, uint32_t mask, int shift) {
  const uint32_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// Transposes, in each byte lane k, the 8x8 bit matrix whose row i is byte k of word i: after it
// bit i of byte k of word j is what bit j of byte k of word i was. Its own inverse.
void Transpose(Planes& w) {
  for (int i = 0; i < 8; i += 2) SwapMove(w[i], w[i + 1], 0x55555555u, 1);
  for (int i = 0; i < 8; i += (i & 1) ? 3 : 1) SwapMove(w[i], w[i + 2], 0x33333333u, 2);  // 0 1 4 5
  for (int i = 0; i < 4; ++i) SwapMove(w[i], w[i + 4], 0x0F0F0F0Fu, 4);
}

// The block byte that sits at layout position p (see above): 16b + 4c + r.
constexpr int BlockByte(int p) {
  return (p & 16) | (p & 3) << 2 | (p >> 2 & 3);
}

// Slices `count` (1 or 2) blocks; a missing second block is taken as zeros. Word i first gathers
// the bytes of positions i, 8 + i, 16 + i and 24 + i, so that the transposition puts position p
// at bit p of each plane.
void Slice(const uint8_t* in, int count, Planes& s) {
  for (int i = 0; i < 8; ++i) {
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k) {
      const int byte = BlockByte(8 * k + i);
      if (byte < 16 * count) w |= static_cast<uint32_t>(in[byte]) << (8 * k);
    }
    s[i] = w;
  }
  Transpose(s);
}

void Unslice(Planes& s, int count, uint8_t* out) {
  Transpose(s);
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 4; ++k) {
      const int byte = BlockByte(8 * k + i);
      if (byte < 16 * count) out[byte] = static_cast<uint8_t>(s[i] >> (8 * k));
    }
  }
}

// The S-box as a circuit, computed in a tower field where the inverse is cheap: GF(2^8) as
// GF(16)[y] / (y^2 + y + 14) and GF(16) as GF(2)[x] / (x^4 + x + 1). The byte with bits
// x[0..7] (AES's polynomial basis) maps to a1·y + a0 by a linear map M (it sends AES's x to
// the root 3·y + 9 of AES's polynomial in the tower); there
//   (a1·y + a0)^-1 = (a1·y + (a0 + a1)) · d^-1,  d = 14·a1^2 + a1·a0 + a0^2,
// d^-1 = d^14 in GF(16) (0 for 0, as the S-box wants), and the result goes back to AES's
// basis and through the affine map as one linear map. Both maps were found by search over
// the roots and the constants of y^2 + y + c for the fewest XOR gates, and are checked
// against OpenSSL for every byte value by the tests.

// An element of GF(16) for each byte position: four planes, bit i in plane i.
struct Nibble {
  uint32_t b0, b1, b2, b3;
};

[[gnu::always_inline]] inline Nibble operator^(const Nibble& a, const Nibble& b) {
  return {a.b0 ^ b.b0, a.b1 ^ b.b1, a.b2 ^ b.b2, a.b3 ^ b.b3};
}

// Product in GF(16): the schoolbook product (16 AND gates) with x^4 = x + 1, x^5 = x^2 + x,
// x^6 = x^3 + x^2 folded in.
[[gnu::always_inline]] inline Nibble Multiply(const Nibble& a, const Nibble& b) {
  const uint32_t p0 = a.b0 & b.b0;
  const uint32_t p1 = (a.b0 & b.b1) ^ (a.b1 & b.b0);
  const uint32_t p2 = (a.b0 & b.b2) ^ (a.b1 & b.b1) ^ (a.b2 & b.b0);
  const uint32_t p3 = (a.b0 & b.b3) ^ (a.b1 & b.b2) ^ (a.b2 & b.b1) ^ (a.b3 & b.b0);
  const uint32_t p4 = (a.b1 & b.b3) ^ (a.b2 & b.b2) ^ (a.b3 & b.b1);
  const uint32_t p5 = (a.b2 & b.b3) ^ (a.b3 & b.b2);
  const uint32_t p6 = a.b3 & b.b3;
  return {p0 ^ p4, p1 ^ p4 ^ p5, p2 ^ p5 ^ p6, p3 ^ p6};
}

// Squaring in GF(16) is linear: a0 + a1·x^2 + a2·x^4 + a3·x^6, reduced.
[[gnu::always_inline]] inline Nibble Square(const Nibble& a) {
  return {a.b0 ^ a.b2, a.b2, a.b1 ^ a.b3, a.b3};
}

// 14·a^2, the constant of the tower's polynomial times the square: linear too.
[[gnu::always_inline]] inline Nibble SquareTimes14(const Nibble& a) {
  return {a.b1 ^ a.b2, a.b0, a.b0 ^ a.b1 ^ a.b3, a.b0 ^ a.b1};
}

// a^14 = a^-1 for a != 0, and 0 for 0: a^2, a^3, a^12, a^14.
[[gnu::always_inline]] inline Nibble Inverse(const Nibble& a) {
  const Nibble a2 = Square(a);
  const Nibble a12 = Square(Square(Multiply(a2, a)));
  return Multiply(a12, a2);
}

// The S-box on all 32 byte positions.
void SubBytes(Planes& x) {
  // Into the tower: a0 = t[0..3], a1 = t[4..7].
  const Nibble a0 = {x[0] ^ x[1] ^ x[6], x[2] ^ x[3] ^ x[6] ^ x[7], x[2] ^ x[4] ^ x[7],
                     x[1] ^ x[2] ^ x[6] ^ x[7]};
  const Nibble a1 = {x[1] ^ x[2] ^ x[3] ^ x[5] ^ x[7], x[1] ^ x[4] ^ x[5] ^ x[6], x[2] ^ x[3],
                     x[5] ^ x[7]};
  const Nibble d = SquareTimes14(a1) ^ Multiply(a1, a0) ^ Square(a0);
  const Nibble dInverse = Inverse(d);
  const Nibble b0 = Multiply(a0 ^ a1, dInverse);
  const Nibble b1 = Multiply(a1, dInverse);
  // Back to AES's basis, the affine map's matrix and its constant 0x63 (planes 0, 1, 5, 6).
  x[0] = ~(b0.b0 ^ b0.b1 ^ b1.b1 ^ b1.b2);
  x[1] = ~(b0.b0 ^ b1.b3);
  x[2] = b0.b0 ^ b0.b1 ^ b0.b2 ^ b1.b0 ^ b1.b1;
  x[3] = b0.b0 ^ b0.b1;
  x[4] = b0.b0 ^ b0.b2 ^ b0.b3 ^ b1.b0 ^ b1.b3;
  x[5] = ~(b0.b1 ^ b0.b2 ^ b0.b3 ^ b1.b3);
  x[6] = ~(b1.b0 ^ b1.b1 ^ b1.b3);
  x[7] = b0.b1 ^ b0.b2 ^ b1.b3;
}

// Row r of every block: column c takes the byte of column c + r, a rotation of the row group.
[[gnu::always_inline]] inline uint32_t ShiftRowsPlane(uint32_t x) {
  return (x & 0x000F000Fu) | ((x >> 1) & 0x00700070u) | ((x << 3) & 0x00800080u) |
         ((x >> 2) & 0x03000300u) | ((x << 2) & 0x0C000C00u) | ((x >> 3) & 0x10001000u) |
         ((x << 1) & 0xE000E000u);
}

// Row r takes row r + 1 (mod 4) of its block, and so on.
[[gnu::always_inline]] inline uint32_t NextRow(uint32_t x) {
  return ((x >> 4) & 0x0FFF0FFFu) | ((x << 12) & 0xF000F000u);
}
[[gnu::always_inline]] inline uint32_t ThirdRow(uint32_t x) {
  return ((x >> 12) & 0x000F000Fu) | ((x << 4) & 0xFFF0FFF0u);
}

// Row r becomes 2·a[r] + 3·a[r+1] + a[r+2] + a[r+3] = 2·t[r] + t[r+1] + a[r+3] with
// t = a + a[next row]; the doubling moves plane i to plane i + 1 and folds plane 7 back in as
// 0x1B (planes 0, 1, 3, 4).
void MixColumns(Planes& s) {
  Planes t;
  for (int i = 0; i < 8; ++i) t[i] = s[i] ^ NextRow(s[i]);
  const uint32_t top = t[7];
  for (int i = 0; i < 8; ++i) s[i] = NextRow(t[i]) ^ ThirdRow(s[i]);
  s[0] ^= top;
  for (int i = 1; i < 8; ++i) s[i] ^= t[i - 1];
  s[1] ^= top;
  s[3] ^= top;
  s[4] ^= top;
  SecureWipe(t, sizeof t);
}

void AddRoundKey(Planes& s, const uint16_t (&key)[8]) {
  for (int i = 0; i < 8; ++i) s[i] ^= static_cast<uint32_t>(key[i]) * 0x00010001u;
}

void EncryptSliced(const Aes128Key& key, Planes& s) {
  AddRoundKey(s, key.planes[0]);
  for (int round = 1; round <= 10; ++round) {
    SubBytes(s);
    for (int i = 0; i < 8; ++i) s[i] = ShiftRowsPlane(s[i]);
    if (round != 10) MixColumns(s);  // the round number is public
    AddRoundKey(s, key.planes[round]);
  }
}

void EncryptUpTo2(const Aes128Key& key, const uint8_t* in, uint8_t* out, int count, Planes& s) {
  Slice(in, count, s);
  EncryptSliced(key, s);
  Unslice(s, count, out);
}

}  // namespace

void Aes128ExpandKey(const uint8_t key[16], Aes128Key& expanded) {
  uint8_t words[16];
  uint8_t sub[32] = {};
  Planes s;
  for (int i = 0; i < 16; ++i) words[i] = key[i];
  uint8_t roundConstant = 1;
  for (int round = 0; round <= 10; ++round) {
    if (round > 0) {
      // The next round key: its first word is the last one rotated, through the S-box and with
      // the round constant, added to the first; each further word adds the one before.
      for (int i = 0; i < 4; ++i) sub[i] = words[12 + ((i + 1) & 3)];
      Slice(sub, 1, s);
      SubBytes(s);
      Unslice(s, 1, sub);
      sub[0] ^= roundConstant;
      // Public: 01 02 04 ... 80 1B 36.
      roundConstant = static_cast<uint8_t>((roundConstant << 1) ^ ((roundConstant >> 7) * 0x1B));
      for (int i = 0; i < 4; ++i) words[i] ^= sub[i];
      for (int i = 4; i < 16; ++i) words[i] ^= words[i - 4];
    }
    Slice(words, 1, s);
    for (int i = 0; i < 8; ++i) expanded.planes[round][i] = static_cast<uint16_t>(s[i]);
  }
  SecureWipe(words, sizeof words);
  SecureWipe(sub, sizeof sub);
  SecureWipe(s, sizeof s);
}

void Aes128EncryptBlocks(const Aes128Key& key, const uint8_t* in, uint8_t* out, size_t count) {
  Planes s;
  for (size_t done = 0; done < count; done += 2) {
    const int n = count - done >= 2 ? 2 : 1;
    EncryptUpTo2(key, in + 16 * done, out + 16 * done, n, s);
  }
  SecureWipe(s, sizeof s);
}

void Aes128EncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
  Aes128Scratch scratch;
  Aes128EncryptBlock(key, in, out, scratch);
}

void Aes128EncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16],
                        Aes128Scratch& scratch) {
  Aes128ExpandKey(key, scratch.key);
  EncryptUpTo2(scratch.key, in, out, 1, scratch.planes);
  SecureWipe(&scratch, sizeof scratch);
}

}  // namespace tarvex::device
