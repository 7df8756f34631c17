// The forms that run from a key prepared once (the expanded AES key, the HMAC pad states, the
// device primitives' prepared key) against the forms that take the key afresh, and several AES
// blocks at once against one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "device/crypto/aes128.h"
#include "device/crypto/link_primitives.h"
#include "device/crypto/sha256.h"
#include "wire/secure_layout.h"

namespace tarvex::device {
namespace {

using Bytes = std::vector<uint8_t>;

class PreparedKeyTest : public ::testing::Test {
 protected:
  Bytes Random(size_t length) {
    Bytes bytes(length);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random_());
    return bytes;
  }
  std::mt19937 random_{20261217};
};

TEST_F(PreparedKeyTest, SeveralBlocksEncryptAsOneAtATime) {
  for (size_t count = 1; count <= 7; ++count) {
    const Bytes key = Random(16);
    const Bytes blocks = Random(16 * count);
    Bytes single(blocks.size());
    for (size_t b = 0; b < count; ++b) {
      Aes128EncryptBlock(key.data(), blocks.data() + 16 * b, single.data() + 16 * b);
    }
    Aes128Key expanded;
    Aes128ExpandKey(key.data(), expanded);
    Bytes several = blocks;
    Aes128EncryptBlocks(expanded, several.data(), several.data(), count);
    EXPECT_EQ(several, single) << count << " blocks";
    // A pair's two blocks do not mix: the same block in either place gives the same output.
    Bytes twice(32);
    Bytes same(blocks.begin(), blocks.begin() + 16);
    same.insert(same.end(), blocks.begin(), blocks.begin() + 16);
    Aes128EncryptBlocks(expanded, same.data(), twice.data(), 2);
    EXPECT_EQ(Bytes(twice.begin(), twice.begin() + 16), Bytes(twice.begin() + 16, twice.end()));
  }
}

TEST_F(PreparedKeyTest, PreparedHmacKeyMacsAsTheKey) {
  // Shorter than, as long as, and longer than a SHA-256 block.
  for (size_t keyLength : {16u, 64u, 100u}) {
    const Bytes key = Random(keyLength);
    HmacSha256Key prepared;
    prepared.Set(key.data(), key.size());
    for (size_t length : {0u, 5u, 55u, 64u, 200u}) {  // one prepared key serves many MACs
      const Bytes data = Random(length);
      Bytes direct(32), fromPrepared(32);
      HmacSha256 mac;
      mac.Start(key.data(), key.size());
      mac.Update(data.data(), data.size());
      mac.Finish(direct.data());
      mac.Start(prepared);
      mac.Update(data.data(), data.size());
      mac.Finish(fromPrepared.data());
      EXPECT_EQ(fromPrepared, direct) << keyLength << "-byte key, " << length << " bytes";
    }
    prepared.Wipe();
  }
}

// Records sealed and opened through primitives holding the prepared key equal those of
// primitives that prepare nothing; another key still works through the prepared ones; and
// forgetting the key leaves none behind.
TEST_F(PreparedKeyTest, PrimitivesWithAPreparedKeyGiveTheSameRecords) {
  const Bytes key = Random(16);
  const Bytes other = Random(16);
  DevicePrimitives fresh;
  DevicePrimitives prepared;
  prepared.PrepareKey(key.data());
  ASSERT_TRUE(prepared.HoldsKey());
  for (uint32_t length : {1u, 5u, 16u, 17u, 63u, 64u, 65u, 243u}) {
    const Bytes text = Random(length);
    for (const Bytes* k : {&key, &other}) {
      Bytes a(length + wire::kRecordOverhead), b(length + wire::kRecordOverhead);
      ASSERT_TRUE(wire::SealRecord(fresh, k->data(), wire::kDeviceRecord, wire::DirDeviceToHost, 9,
                                   text.data(), length, a.data()));
      ASSERT_TRUE(wire::SealRecord(prepared, k->data(), wire::kDeviceRecord, wire::DirDeviceToHost,
                                   9, text.data(), length, b.data()));
      EXPECT_EQ(a, b) << length << " bytes";
      Bytes opened(wire::kMaxRecordText);
      uint32_t openedLength = 0;
      ASSERT_TRUE(wire::OpenRecord(prepared, k->data(), wire::DirDeviceToHost, a.data(), 9,
                                   opened.data(), openedLength));
      EXPECT_EQ(Bytes(opened.begin(), opened.begin() + openedLength), text);
    }
  }
  prepared.ForgetKey();
  EXPECT_FALSE(prepared.HoldsKey());
}

// A block named ahead is computed in the lane a one-block call leaves empty and handed out when
// asked for, whatever comes between; every output is what AES gives for its input, under the key
// held at the time.
TEST_F(PreparedKeyTest, BlockAheadGivesTheBlocksOwnOutput) {
  const Bytes key = Random(16), newKey = Random(16), other = Random(16);
  auto aes = [](const Bytes& k, const Bytes& blocks) {
    Bytes out(blocks.size());
    for (size_t b = 0; b < blocks.size(); b += 16) {
      Aes128EncryptBlock(k.data(), blocks.data() + b, out.data() + b);
    }
    return out;
  };
  auto run = [](DevicePrimitives& p, const Bytes& k, Bytes blocks) {
    EXPECT_EQ(p.AesEncryptBlocks(k.data(), blocks.data(), blocks.data(), blocks.size() / 16),
              blocks.size() / 16);
    return blocks;  // encrypted in place
  };
  const Bytes expected = Random(16);
  const Bytes a = Random(16), z = Random(16), pair = Random(32);
  Bytes expectedFirst = expected;
  expectedFirst.insert(expectedFirst.end(), pair.begin(), pair.end());

  DevicePrimitives p;
  p.PrepareKey(key.data());
  p.ExpectBlock(expected.data());
  EXPECT_EQ(run(p, key, pair), aes(key, pair));  // no empty lane: nothing computed ahead
  EXPECT_FALSE(p.HoldsBlockAhead());
  EXPECT_EQ(run(p, other, a), aes(other, a));  // another key's call leaves the lane alone
  EXPECT_FALSE(p.HoldsBlockAhead());
  EXPECT_EQ(run(p, key, a), aes(key, a));
  EXPECT_TRUE(p.HoldsBlockAhead());
  EXPECT_EQ(run(p, key, z), aes(key, z));  // a block not named is computed as ever
  EXPECT_EQ(run(p, other, expected), aes(other, expected));
  EXPECT_TRUE(p.HoldsBlockAhead());
  EXPECT_EQ(run(p, key, expectedFirst), aes(key, expectedFirst));
  EXPECT_FALSE(p.HoldsBlockAhead());

  // Three blocks leave a lane too; a new key, or forgetting the key, drops what was computed.
  p.ExpectBlock(expected.data());
  Bytes three = pair;
  three.insert(three.end(), a.begin(), a.end());
  EXPECT_EQ(run(p, key, three), aes(key, three));
  EXPECT_TRUE(p.HoldsBlockAhead());
  p.PrepareKey(newKey.data());
  EXPECT_FALSE(p.HoldsBlockAhead());
  EXPECT_EQ(run(p, newKey, expected), aes(newKey, expected));
  p.ExpectBlock(expected.data());
  run(p, newKey, a);
  EXPECT_TRUE(p.HoldsBlockAhead());
  p.ForgetKey();
  EXPECT_FALSE(p.HoldsBlockAhead());
}

// The keystream computed ahead leaves no copy in the primitives once it is taken, and none once
// the key is forgotten.
TEST_F(PreparedKeyTest, BlockAheadIsWipedWhenTakenOrForgotten) {
  const Bytes key = Random(16), named = Random(16), other = Random(16);
  Bytes keystream(16);
  Aes128EncryptBlock(key.data(), named.data(), keystream.data());
  auto holdsKeystream = [&](const DevicePrimitives& p) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
    return std::search(bytes, bytes + sizeof p, keystream.begin(), keystream.end()) !=
           bytes + sizeof p;
  };
  DevicePrimitives p;
  p.PrepareKey(key.data());
  for (const bool take : {true, false}) {
    SCOPED_TRACE(take ? "taken" : "forgotten");
    p.PrepareKey(key.data());
    p.ExpectBlock(named.data());
    Bytes block = other;
    ASSERT_EQ(p.AesEncryptBlocks(key.data(), block.data(), block.data(), 1), 1u);
    ASSERT_TRUE(holdsKeystream(p));  // the search can see it
    if (take) {
      block = named;
      ASSERT_EQ(p.AesEncryptBlocks(key.data(), block.data(), block.data(), 1), 1u);
      EXPECT_EQ(block, keystream);
    } else {
      p.ForgetKey();
    }
    EXPECT_FALSE(holdsKeystream(p));
  }
}

}  // namespace
}  // namespace tarvex::device
