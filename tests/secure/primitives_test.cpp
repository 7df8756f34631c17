/*
 * Checks the crypto primitives behind the secure link against the vector files and against the
 * platform backend called directly. The primitives are the AES block, multi-part HMAC-SHA256 with
 * truncated output, the counter-mode transform and its counter blocks, the record tag, random
 * bytes and prepared keys. Each test builds expected values from the backend or a vector file and
 * compares them with what the primitive under test produces. The spy wraps the same backend so a
 * test can see the AES inputs, count calls and make a chosen call fail. That lets the tests check
 * what a failing primitive leaves in its output.
 */
#include "secure/primitives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "native_crypto.h"
#include "spy_crypto.h"
#include "vector_file.h"
#include "wire/wire_constants.h"

namespace tarvex::secure {
namespace {

using testing::Hex;
using testing::NativeCrypto;
using testing::ReadVectorFile;
using testing::SpyCrypto;
using Bytes = std::vector<uint8_t>;

// The vector directory is fixed at build time by the TARVEX_VECTORS_DIR macro, and each test reads
// its file from there.
const std::string kVectors = TARVEX_VECTORS_DIR;
// An arbitrary AES-128 key for tests that only need some key. No check depends on its particular
// bytes.
const uint8_t kKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                          0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// spy_ forwards to real_ while counting calls and recording AES inputs. Setting failHmacAt or
// failAesAt to a call count makes the call with that index, counted from 0, fail; -1 turns failing
// off. real_ is declared first so it is constructed before the spy that refers to it.
class PrimitivesTest : public ::testing::Test {
 protected:
  // Reference MAC computed by the backend in one part at the full 32 bytes. EXPECT_TRUE is used
  // instead of ASSERT_TRUE because gtest's ASSERT macros cannot be used in a function that returns
  // a value.
  Bytes FullHmac(const Bytes& key, const Bytes& data) {
    const platform::HmacPart parts[] = {{data.data(), static_cast<uint32_t>(data.size())}};
    Bytes mac(32);
    EXPECT_TRUE(real_.HmacSha256(key.data(), static_cast<uint32_t>(key.size()), parts, mac.data()));
    return mac;
  }

  NativeCrypto real_;
  SpyCrypto spy_{real_};
};

TEST_F(PrimitivesTest, AesAgreesWithFips197) {
  const auto records = ReadVectorFile(kVectors + "/fips197_aes128.txt");
  // Counts the records so that a vector file that parsed to fewer cases fails here, rather than
  // passing with nothing checked.
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    SCOPED_TRACE(r.at("case"));
    const Bytes key = Hex(r.at("key"));
    const Bytes in = Hex(r.at("plaintext"));
    Bytes out(16);
    // Twice, with another key between, so that a reused context is re-keyed each time.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(AesEncryptBlock(real_, key.data(), in.data(), out.data()));
      EXPECT_EQ(out, Hex(r.at("ciphertext")));
      // Switching to kKey after each check means the next round's key differs from the one the
      // backend last used. A backend that kept a stale key schedule would then give the wrong
      // ciphertext in round 1.
      ASSERT_TRUE(AesEncryptBlock(real_, kKey, in.data(), out.data()));
    }
  }
}

TEST_F(PrimitivesTest, HmacAgreesWithRfc4231) {
  const auto records = ReadVectorFile(kVectors + "/rfc4231_hmac_sha256.txt");
  // All seven cases in the file must parse before any of them counts.
  ASSERT_EQ(records.size(), 7u);
  for (const auto& r : records) {
    SCOPED_TRACE("case " + r.at("case"));
    const Bytes key = Hex(r.at("key"));
    const Bytes data = Hex(r.at("data"));
    const Bytes expected = Hex(r.at("mac"));
    // The whole message as one part, and split into three parts with empty ones between.
    const uint32_t third = static_cast<uint32_t>(data.size() / 3);
    // For a 50-byte message, third is 16. The pieces are bytes 0..16, a null part of length 5,
    // bytes 16..32, an empty part, then bytes 32..50. The expected MAC only matches if the null
    // part and the empty part add nothing.
    const platform::HmacPart split[] = {
        {data.data(), third},
        {nullptr, 5},
        {data.data() + third, third},
        {data.data(), 0},
        {data.data() + 2 * third, static_cast<uint32_t>(data.size() - 2 * third)}};
    const platform::HmacPart whole[] = {{data.data(), static_cast<uint32_t>(data.size())}};
    Bytes mac(expected.size());
    ASSERT_TRUE(HmacSha256Parts(real_, key.data(), static_cast<uint32_t>(key.size()), whole,
                                mac.data(), static_cast<uint32_t>(mac.size())));
    EXPECT_EQ(mac, expected);
    // Clearing the output makes sure the second check cannot pass on bytes left by the first call.
    std::fill(mac.begin(), mac.end(), 0);
    ASSERT_TRUE(HmacSha256Parts(real_, key.data(), static_cast<uint32_t>(key.size()), split,
                                mac.data(), static_cast<uint32_t>(mac.size())));
    EXPECT_EQ(mac, expected);
  }
}

TEST_F(PrimitivesTest, HmacPartsTruncationAndEmptyMessage) {
  const Bytes key(kKey, kKey + 16);
  const Bytes x = {'a', 'b', 'c'};
  const Bytes z = {'x', 'y'};
  // The MAC of "abcxy", the message that the parts below join to.
  const Bytes full = FullHmac(key, {'a', 'b', 'c', 'x', 'y'});

  Bytes mac16(16);
  // The parts abc, null×5, empty and xy join to "abcxy". A 16-byte output must therefore equal the
  // first 16 bytes of the full MAC.
  const platform::HmacPart parts[] = {{x.data(), 3}, {nullptr, 5}, {x.data(), 0}, {z.data(), 2}};
  ASSERT_TRUE(HmacSha256Parts(real_, kKey, 16, parts, mac16.data(), 16));
  EXPECT_EQ(mac16, Bytes(full.begin(), full.begin() + 16));

  Bytes empty(32);
  // An empty list of parts is the empty message and must MAC like it.
  ASSERT_TRUE(HmacSha256Parts(real_, kKey, 16, {}, empty.data(), 32));
  EXPECT_EQ(empty, FullHmac(key, {}));

  // Output lengths outside 1..32 fail and leave the output alone.
  for (uint32_t length : {0u, 33u}) {
    // The buffer is 40 bytes, so a write of 33 bytes would also show up as a changed byte.
    Bytes out(40, 0xEE);
    EXPECT_FALSE(HmacSha256Parts(real_, kKey, 16, parts, out.data(), length));
    EXPECT_EQ(out, Bytes(40, 0xEE));
  }
}

TEST_F(PrimitivesTest, HmacFailureLeavesOutputAlone) {
  // 0 is the index of the spy's first HMAC call, so the only backend call fails.
  spy_.failHmacAt = 0;
  Bytes out(16, 0xEE);
  const platform::HmacPart parts[] = {{kKey, 16}};
  EXPECT_FALSE(HmacSha256Parts(spy_, kKey, 16, parts, out.data(), 16));
  EXPECT_EQ(out, Bytes(16, 0xEE));
}

TEST_F(PrimitivesTest, CounterBlockLayout) {
  // Sequence 01 02 03 04 (most significant first) goes out least significant first; the block
  // index most significant first.
  const Bytes in(17, 0);
  // 17 bytes take one whole block and one byte of a second, so exactly two counter blocks are
  // expected.
  Bytes out(17);
  ASSERT_TRUE(
      CtrTransform(spy_, kKey, wire::DirHostToDevice, 0x01020304, in.data(), out.data(), 17));
  ASSERT_EQ(spy_.aesInputs.size(), 2u);  // 17 bytes: blocks 0 and 1
  const Bytes block0(spy_.aesInputs[0].begin(), spy_.aesInputs[0].end());
  const Bytes block1(spy_.aesInputs[1].begin(), spy_.aesInputs[1].end());
  EXPECT_EQ(block0, (Bytes{wire::DirHostToDevice, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0, 0,
                           0, 0}));
  EXPECT_EQ(block1, (Bytes{wire::DirHostToDevice, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0, 0,
                           0, 1}));
  // With a zero input the output is the keystream: AES of each counter block, the last step
  // using one byte.
  Bytes keystream(16);
  // Because the input is all zero, output byte 16 is the first keystream byte of block 1,
  // recomputed here straight from the recorded counter block.
  ASSERT_TRUE(real_.AesEncryptBlock(kKey, block1.data(), keystream.data()));
  EXPECT_EQ(out[16], keystream[0]);

  uint8_t built[16];
  // A block index with four distinct bytes shows that the index is stored most significant first,
  // unlike the sequence in bytes 8..11.
  BuildCounterBlock(wire::DirDeviceToHost, 0x01020304, 0x0A0B0C0D, built);
  EXPECT_EQ(Bytes(built, built + 16), (Bytes{wire::DirDeviceToHost, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x03,
                                             0x02, 0x01, 0x0A, 0x0B, 0x0C, 0x0D}));
}

TEST_F(PrimitivesTest, CtrTransform) {
  Bytes text(40);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i * 7);
  Bytes once(40), twice(40), otherDir(40), otherSeq(40);
  // Applying the same transform twice must restore the text. A change of direction or of sequence
  // must change the keystream.
  ASSERT_TRUE(CtrTransform(real_, kKey, wire::DirHostToDevice, 5, text.data(), once.data(), 40));
  ASSERT_TRUE(CtrTransform(real_, kKey, wire::DirHostToDevice, 5, once.data(), twice.data(), 40));
  ASSERT_TRUE(
      CtrTransform(real_, kKey, wire::DirDeviceToHost, 5, text.data(), otherDir.data(), 40));
  ASSERT_TRUE(
      CtrTransform(real_, kKey, wire::DirHostToDevice, 6, text.data(), otherSeq.data(), 40));
  EXPECT_EQ(twice, text);
  EXPECT_NE(once, text);
  EXPECT_NE(otherDir, once);
  EXPECT_NE(otherSeq, once);

  // In place gives the same as out of place.
  Bytes inPlace = text;
  ASSERT_TRUE(
      CtrTransform(real_, kKey, wire::DirHostToDevice, 5, inPlace.data(), inPlace.data(), 40));
  EXPECT_EQ(inPlace, once);

  // Length 0: no AES at all, output untouched.
  Bytes untouched(4, 0xEE);
  // Run through the spy so the test can show that no AES call is made for zero length.
  EXPECT_TRUE(CtrTransform(spy_, kKey, wire::DirHostToDevice, 5, text.data(), untouched.data(), 0));
  EXPECT_EQ(spy_.aesCalls, 0);
  EXPECT_EQ(untouched, Bytes(4, 0xEE));
}

TEST_F(PrimitivesTest, CtrFailureKeepsEarlierSteps) {
  const Bytes text(40, 0x55);
  Bytes expected(40);
  ASSERT_TRUE(
      CtrTransform(real_, kKey, wire::DirHostToDevice, 9, text.data(), expected.data(), 40));
  // Index 1 makes the second AES call fail. The 40 bytes need three blocks, so only block 0 should
  // be written. aesCalls of 2 shows the third block is never attempted.
  spy_.failAesAt = 1;
  Bytes out(40, 0xEE);
  EXPECT_FALSE(CtrTransform(spy_, kKey, wire::DirHostToDevice, 9, text.data(), out.data(), 40));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(expected.begin(), expected.begin() + 16));
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(24, 0xEE));
  EXPECT_EQ(spy_.aesCalls, 2);
}

TEST_F(PrimitivesTest, RecordTagInputs) {
  const Bytes key(kKey, kKey + 16);
  const Bytes ciphertext = {0xC0, 0xFF, 0xEE};
  struct Case {
    uint8_t direction;
    uint32_t sequence;
    Bytes ciphertext;
    Bytes macInput;
  };
  // The tag is the first 8 bytes of HMAC over the label, the direction, the sequence least
  // significant byte first, then the ciphertext. The empty-ciphertext case covers the tag over the
  // header alone.
  const Case cases[] = {
      {wire::DirDeviceToHost,
       0x01020304,
       {},
       {wire::LabelRecordTag, wire::DirDeviceToHost, 4, 3, 2, 1}},
      {wire::DirHostToDevice,
       7,
       ciphertext,
       {wire::LabelRecordTag, wire::DirHostToDevice, 7, 0, 0, 0, 0xC0, 0xFF, 0xEE}},
  };
  for (const Case& c : cases) {
    uint8_t tag[8];
    ASSERT_TRUE(ComputeRecordTag(real_, kKey, c.direction, c.sequence, c.ciphertext.data(),
                                 static_cast<uint32_t>(c.ciphertext.size()), tag));
    const Bytes mac = FullHmac(key, c.macInput);
    EXPECT_EQ(Bytes(tag, tag + 8), Bytes(mac.begin(), mac.begin() + 8));
  }
  spy_.failHmacAt = 0;
  uint8_t untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Null ciphertext with length 0 is accepted as input; the forced HMAC failure must leave the
  // caller's tag bytes as they were.
  EXPECT_FALSE(ComputeRecordTag(spy_, kKey, wire::DirHostToDevice, 1, nullptr, 0, untouched));
  EXPECT_EQ(Bytes(untouched, untouched + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(PrimitivesTest, RandomBytesFillsAndDiffers) {
  Bytes a(32, 0), b(32, 0);
  ASSERT_TRUE(real_.RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(real_.RandomBytes(b.data(), b.size()));
  // Two equal 32-byte draws are not expected from a working generator. A request for zero bytes
  // with a null buffer must still succeed.
  EXPECT_NE(a, b);
  EXPECT_TRUE(real_.RandomBytes(nullptr, 0));
}

// A prepared key computes what the one-shot operations compute: the backend's own and the form
// the seam keeps for backends without one (the spy's), for any number of blocks, in place or not,
// and for MAC after MAC over parts of any length, empty and absent ones included.
TEST_F(PrimitivesTest, PreparedKeyAgreesWithOneShot) {
  // A fixed seed makes a failing round repeat on every run.
  std::mt19937 random(0x26);
  auto fill = [&](uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(random());
  };
  // Both backends are compared with real_'s one-shot AES and HMAC, so the spy's prepared form is
  // held to the same results.
  for (platform::Crypto* crypto :
       {static_cast<platform::Crypto*>(&real_), static_cast<platform::Crypto*>(&spy_)}) {
    for (int round = 0; round < 300; ++round) {
      SCOPED_TRACE(round);
      uint8_t key[16];
      fill(key, sizeof key);
      const auto prepared = crypto->PrepareKey(key);
      ASSERT_NE(prepared, nullptr);

      // Cycles through 1 to 9 blocks as the round number goes up.
      const size_t blocks = 1 + static_cast<size_t>(round) % 9;
      Bytes in(16 * blocks), out(16 * blocks), expected(16 * blocks);
      fill(in.data(), in.size());
      for (size_t b = 0; b < blocks; ++b) {
        ASSERT_TRUE(real_.AesEncryptBlock(key, in.data() + 16 * b, expected.data() + 16 * b));
      }
      ASSERT_TRUE(prepared->AesEncryptBlocks(in.data(), out.data(), blocks));
      EXPECT_EQ(out, expected);
      // In place: the input buffer is overwritten with its own ciphertext.
      ASSERT_TRUE(prepared->AesEncryptBlocks(in.data(), in.data(), blocks));
      EXPECT_EQ(in, expected);

      for (int mac = 0; mac < 2; ++mac) {
        Bytes data(static_cast<size_t>(random() % 300));
        fill(data.data(), data.size());
        // With empty data the cut stays 0, which avoids taking a value modulo zero.
        const size_t cut = data.empty() ? 0 : random() % data.size();
        // Splits the data at the cut, with a null part and an empty part between the two halves.
        const platform::HmacPart parts[] = {
            {data.data(), static_cast<uint32_t>(cut)},
            {nullptr, 5},
            {data.data() + cut, 0},
            {data.data() + cut, static_cast<uint32_t>(data.size() - cut)}};
        Bytes got(32);
        ASSERT_TRUE(prepared->HmacSha256(parts, got.data()));
        EXPECT_EQ(got, FullHmac(Bytes(key, key + 16), data));
      }
    }
  }
}

// The prepared key serves only calls given its very bytes and length; any other key, even one
// that differs in its last byte or is a prefix of it, is used as given.
TEST_F(PrimitivesTest, PreparedKeyServesOnlyItsOwnKey) {
  // This wrapper over real_ holds at most one prepared key and falls back to real_ for any key it
  // does not hold.
  CryptoPrimitives primitives(real_);
  primitives.PrepareKey(kKey);
  ASSERT_TRUE(primitives.HoldsKey());
  uint8_t other[16];
  std::memcpy(other, kKey, 16);
  other[15] ^= 0x01;
  const uint8_t block[16] = {0xC0, 0xFF, 0xEE};
  const platform::HmacPart part = {block, 16};
  // Three keys: kKey itself, a copy with its last bit flipped, and kKey given with length 15,
  // which is a prefix of it.
  for (const auto& [key, keyLength] :
       {std::pair<const uint8_t*, uint32_t>{kKey, 16}, {other, 16}, {kKey, 15}}) {
    uint8_t got[32], expected[32];
    // AES takes no key length, so only the 16-byte cases can be checked for AES.
    if (keyLength == 16) {
      ASSERT_TRUE(primitives.AesEncryptBlock(key, block, got));
      ASSERT_TRUE(real_.AesEncryptBlock(key, block, expected));
      EXPECT_EQ(Bytes(got, got + 16), Bytes(expected, expected + 16));
    }
    ASSERT_TRUE(primitives.HmacSha256(key, keyLength, &part, 1, got));
    EXPECT_EQ(Bytes(got, got + 32),
              FullHmac(Bytes(key, key + keyLength), Bytes(block, block + 16)));
  }
  primitives.ForgetKey();
  EXPECT_FALSE(primitives.HoldsKey());
  uint8_t got[16], expected[16];
  // After ForgetKey, calls with the former key must still be computed from the key as given.
  ASSERT_TRUE(primitives.AesEncryptBlock(kKey, block, got));
  ASSERT_TRUE(real_.AesEncryptBlock(kKey, block, expected));
  EXPECT_EQ(Bytes(got, got + 16), Bytes(expected, expected + 16));
}

TEST_F(PrimitivesTest, BackendIsSafeAcrossThreads) {
  // Each thread uses its own key; pooled contexts must never mix them up.
  constexpr int kThreads = 4;
  Bytes expectedAes[kThreads], expectedMac[kThreads];
  uint8_t keys[kThreads][16];
  const uint8_t block[16] = {1, 2, 3};
  for (int t = 0; t < kThreads; ++t) {
    std::memcpy(keys[t], kKey, 16);
    // The keys differ only in their first byte, the thread index, so a context taken over from
    // another thread would give a wrong result.
    keys[t][0] = static_cast<uint8_t>(t);
    expectedAes[t].resize(16);
    ASSERT_TRUE(real_.AesEncryptBlock(keys[t], block, expectedAes[t].data()));
    expectedMac[t] = FullHmac(Bytes(keys[t], keys[t] + 16), Bytes(block, block + 16));
  }
  // Each thread writes only its own slot. The joins come before any slot is read.
  int mismatches[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Everything is captured by reference except t, which each thread gets its own copy of.
    threads.emplace_back([&, t] {
      const platform::HmacPart parts[] = {{block, 16}};
      for (int i = 0; i < 300; ++i) {
        uint8_t out[32];
        if (!real_.AesEncryptBlock(keys[t], block, out) || Bytes(out, out + 16) != expectedAes[t]) {
          ++mismatches[t];
        }
        if (!real_.HmacSha256(keys[t], 16, parts, out) || Bytes(out, out + 32) != expectedMac[t]) {
          ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace tarvex::secure
