/*
 * Hashes with SHA-256 in pieces and builds HMAC-SHA256 on top of it. Update gathers bytes into a
 * 64-byte block and compresses each full block into the eight-word state; Finish pads, compresses
 * the last block, writes the digest big-endian and wipes everything. HmacSha256Key::Set runs the
 * inner and outer pad blocks once and keeps the two states with SaveState. HmacSha256 then starts
 * its inner hash from one with Resume and its outer hash from the other in Finish, so a MAC skips
 * both pad compressions. After any Finish, Start or Resume must come before the next Update.
 */
#include "device/crypto/sha256.h"

#include "device/crypto/wipe.h"

namespace tarvex::device {
namespace {

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kInitialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Every caller passes n from 2 to 25; an n of 0 would shift by 32, which is undefined for a 32-bit
// value.
uint32_t Rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

}  // namespace

void Sha256::Start() {
  for (int i = 0; i < 8; ++i) h_[i] = kInitialHash[i];
  SecureWipe(block_, sizeof block_);
  fill_ = 0;
  totalBytes_ = 0;
}

// The buffer is emptied because bytesDone is whole blocks; counting them keeps the length that
// Finish appends right, as HMAC's 64 pad bytes show.
void Sha256::Resume(const uint32_t h[8], uint64_t bytesDone) {
  for (int i = 0; i < 8; ++i) h_[i] = h[i];
  SecureWipe(block_, sizeof block_);
  fill_ = 0;
  totalBytes_ = bytesDone;
}

void Sha256::SaveState(uint32_t h[8]) const {
  for (int i = 0; i < 8; ++i) h[i] = h_[i];
}

void Sha256::Wipe() {
  SecureWipe(h_, sizeof h_);
  SecureWipe(block_, sizeof block_);
  fill_ = 0;
  totalBytes_ = 0;
}

void Sha256::Compress(const uint8_t block[kBlockSize]) {
  // A 16-word window of the message schedule, refilled in place, keeps the stack small.
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) {
    // Message words are read big-endian.
    w[i] = static_cast<uint32_t>(block[4 * i]) << 24 |
           static_cast<uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
  }
  // The eight working variables as locals rather than an array: shifting an array down each
  // round became a memory move per round.
  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
  for (int t = 0; t < 64; ++t) {
    if (t >= 16) {
      // The window is a ring indexed mod 16: w[t & 15] still holds word t-16, so the += turns it
      // into word t. At t = 16, w[0] gains s0 of w[1], w[9] and s1 of w[14].
      const uint32_t w15 = w[(t - 15) & 15];
      const uint32_t w2 = w[(t - 2) & 15];
      const uint32_t s0 = Rotr(w15, 7) ^ Rotr(w15, 18) ^ (w15 >> 3);
      const uint32_t s1 = Rotr(w2, 17) ^ Rotr(w2, 19) ^ (w2 >> 10);
      w[t & 15] += s0 + w[(t - 7) & 15] + s1;
    }
    const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                        kRoundConstants[t] + w[t & 15];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
  h_[5] += f;
  h_[6] += g;
  h_[7] += h;
  SecureWipe(w, sizeof w);
}

void Sha256::Update(const uint8_t* data, size_t length) {
  // The length is counted before the loop; between calls fill_ stays below 64.
  totalBytes_ += length;
  for (size_t i = 0; i < length; ++i) {
    block_[fill_++] = data[i];
    if (fill_ == kBlockSize) {
      Compress(block_);
      fill_ = 0;
    }
  }
}

void Sha256::Finish(uint8_t digest[kDigestSize]) {
  const uint64_t bits = totalBytes_ * 8;
  block_[fill_++] = 0x80;
  // After the 0x80, more than 56 bytes leave no room for the 8-byte length, so a block of zeros
  // follows: 56 buffered bytes make fill_ 57 and take two compressions, 55 make it 56 and take
  // one.
  if (fill_ > kBlockSize - 8) {
    while (fill_ < kBlockSize) block_[fill_++] = 0;
    Compress(block_);
    fill_ = 0;
  }
  while (fill_ < kBlockSize - 8) block_[fill_++] = 0;
  // The bit count is stored big-endian in the block's last 8 bytes.
  for (int i = 0; i < 8; ++i) block_[kBlockSize - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  Compress(block_);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(h_[i] >> (24 - 8 * j));
  }
  Wipe();
}

void HmacSha256Key::Set(const uint8_t* key, size_t keyLength) {
  // Zero-initialised, so a key of up to 64 bytes is zero-extended; a longer one becomes its
  // 32-byte hash.
  uint8_t pad[Sha256::kBlockSize] = {};
  Sha256 sha;
  if (keyLength > Sha256::kBlockSize) {
    sha.Update(key, keyLength);
    sha.Finish(pad);
  } else {
    for (size_t i = 0; i < keyLength; ++i) pad[i] = key[i];
  }
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = static_cast<uint8_t>(pad[i] ^ 0x36);
  // Finish wiped the state, so Start is needed even after hashing a long key.
  sha.Start();
  sha.Update(pad, sizeof pad);
  sha.SaveState(inner);
  // 0x36 ^ 0x5C turns the inner pad into the outer one.
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = static_cast<uint8_t>(pad[i] ^ (0x36 ^ 0x5C));
  sha.Start();
  sha.Update(pad, sizeof pad);
  sha.SaveState(outer);
  SecureWipe(pad, sizeof pad);
}

void HmacSha256Key::Wipe() {
  SecureWipe(inner, sizeof inner);
  SecureWipe(outer, sizeof outer);
}

HmacSha256::~HmacSha256() {
  SecureWipe(outerState_, sizeof outerState_);
}

void HmacSha256::Start(const uint8_t* key, size_t keyLength) {
  HmacSha256Key prepared;
  prepared.Set(key, keyLength);
  Start(prepared);
  // The pad states were copied into this object, so the temporary is wiped.
  prepared.Wipe();
}

void HmacSha256::Start(const HmacSha256Key& key) {
  // The inner pad was one whole block, hence 64 bytes done.
  inner_.Resume(key.inner, Sha256::kBlockSize);
  for (int i = 0; i < 8; ++i) outerState_[i] = key.outer[i];
}

void HmacSha256::Update(const uint8_t* data, size_t length) {
  inner_.Update(data, length);
}

void HmacSha256::Finish(uint8_t mac[kMacSize]) {
  uint8_t innerDigest[Sha256::kDigestSize];
  inner_.Finish(innerDigest);
  // The same Sha256 becomes the outer hash; Start must come before this object is used again.
  inner_.Resume(outerState_, Sha256::kBlockSize);
  inner_.Update(innerDigest, sizeof innerDigest);
  inner_.Finish(mac);
  SecureWipe(innerDigest, sizeof innerDigest);
  SecureWipe(outerState_, sizeof outerState_);
}

}  // namespace tarvex::device
