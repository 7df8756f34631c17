// The device's AES-128, SHA-256 and HMAC-SHA256 against published known answers (FIPS-197,
// FIPS 180-2, RFC 4231) and against the worked example of the secure link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/crypto/aes128.h"
#include "device/crypto/sha256.h"
#include "device/crypto/wipe.h"
#include "secure/vector_file.h"

namespace tarvex::device {
namespace {

using secure::testing::Hex;
using secure::testing::ReadVectorFile;
using Bytes = std::vector<uint8_t>;

std::string VectorPath(const char* name) {
  return std::string(TARVEX_VECTORS_DIR) + "/" + name;
}

Bytes Hmac(const Bytes& key, const Bytes& data) {
  HmacSha256 mac;
  mac.Start(key.data(), key.size());
  mac.Update(data.data(), data.size());
  Bytes out(HmacSha256::kMacSize);
  mac.Finish(out.data());
  return out;
}

Bytes Aes(const Bytes& key, const Bytes& block) {
  Bytes out(16);
  Aes128EncryptBlock(key.data(), block.data(), out.data());
  return out;
}

TEST(DeviceCryptoTest, AesMatchesFips197) {
  const auto records = ReadVectorFile(VectorPath("fips197_aes128.txt"));
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(Aes(Hex(r.at("key")), Hex(r.at("plaintext"))), Hex(r.at("ciphertext")))
        << "case " << r.at("case");
  }
}

// The working values are erased after the block: from the last round key alone the key follows.
TEST(DeviceCryptoTest, AesErasesItsWorkingValues) {
  const auto records = ReadVectorFile(VectorPath("fips197_aes128.txt"));
  ASSERT_FALSE(records.empty());
  const auto& r = records[0];
  const Bytes key = Hex(r.at("key"));
  const Bytes plaintext = Hex(r.at("plaintext"));
  Aes128Scratch scratch;
  std::memset(&scratch, 0xA5, sizeof scratch);
  Bytes out(16);
  Aes128EncryptBlock(key.data(), plaintext.data(), out.data(), scratch);
  EXPECT_EQ(out, Hex(r.at("ciphertext")));
  const auto* bytes = reinterpret_cast<const uint8_t*>(&scratch);
  EXPECT_EQ(Bytes(bytes, bytes + sizeof scratch), Bytes(sizeof scratch, 0));
}

TEST(DeviceCryptoTest, Sha256MatchesFips180) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    Sha256 sha;
    sha.Update(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size());
    Bytes digest(Sha256::kDigestSize);
    sha.Finish(digest.data());
    EXPECT_EQ(digest, Hex(c.digest)) << c.message.size() << " bytes";
  }
}

TEST(DeviceCryptoTest, HmacMatchesRfc4231) {
  const auto records = ReadVectorFile(VectorPath("rfc4231_hmac_sha256.txt"));
  ASSERT_EQ(records.size(), 7u);
  for (const auto& r : records) {
    const Bytes expected = Hex(r.at("mac"));  // case 5 gives the first 16 bytes only
    Bytes mac = Hmac(Hex(r.at("key")), Hex(r.at("data")));
    mac.resize(expected.size());
    EXPECT_EQ(mac, expected) << "case " << r.at("case");
  }
}

// The derivations of docs/protocol.md's worked example, on the device's primitives alone.
TEST(DeviceCryptoTest, ReproducesTheSecureLinkExample) {
  const auto records = ReadVectorFile(VectorPath("secure_link_example.txt"));
  ASSERT_EQ(records.size(), 1u);
  const auto& v = records[0];
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  auto mac16 = [](const Bytes& key, const Bytes& data) {
    Bytes mac = Hmac(key, data);
    mac.resize(16);
    return mac;
  };
  const Bytes deviceNonce = Hex(v.at("device_nonce"));
  const Bytes hostNonce = Hex(v.at("host_nonce"));
  const Bytes deviceRandom = Hex(v.at("device_random"));

  const Bytes handshakeKey = Aes(Hex(v.at("master_key")), cat({deviceNonce, Hex("54564b31")}));
  EXPECT_EQ(handshakeKey, Hex(v.at("handshake_key")));
  EXPECT_EQ(mac16(handshakeKey, cat({{0x01}, hostNonce, deviceRandom, deviceNonce})),
            Hex(v.at("device_proof")));
  EXPECT_EQ(mac16(handshakeKey, cat({{0x02}, deviceRandom, hostNonce})), Hex(v.at("host_proof")));
  const Bytes sessionKey = mac16(handshakeKey, cat({{0x03}, hostNonce, deviceRandom}));
  EXPECT_EQ(sessionKey, Hex(v.at("session_key")));

  // Device record 0: counter mode over the text, then the tag over label, direction, sequence
  // number and ciphertext.
  const Bytes text = Hex(v.at("device_text"));
  Bytes ciphertext(text.size());
  for (size_t offset = 0; offset < text.size(); offset += 16) {
    Bytes counter(16, 0);
    counter[0] = 0x44;
    counter[15] = static_cast<uint8_t>(offset / 16);
    const Bytes keystream = Aes(sessionKey, counter);
    for (size_t i = 0; i < 16 && offset + i < text.size(); ++i) {
      ciphertext[offset + i] = text[offset + i] ^ keystream[i];
    }
  }
  Bytes tag = Hmac(sessionKey, cat({{0x04, 0x44, 0, 0, 0, 0}, ciphertext}));
  tag.resize(8);
  EXPECT_EQ(cat({{0x31, static_cast<uint8_t>(text.size() + 12), 0, 0, 0, 0}, ciphertext, tag}),
            Hex(v.at("device_record")));
}

TEST(DeviceCryptoTest, ConstantTimeHelpers) {
  const uint8_t a[] = {1, 2, 3, 4};
  const uint8_t b[] = {1, 2, 3, 5};
  EXPECT_TRUE(EqualInConstantTime(a, a, sizeof a));
  EXPECT_FALSE(EqualInConstantTime(a, b, sizeof a));
  EXPECT_TRUE(EqualInConstantTime(a, b, 3));
  uint8_t secret[] = {9, 9, 9};
  SecureWipe(secret, sizeof secret);
  EXPECT_EQ(secret[0] | secret[1] | secret[2], 0);
}

}  // namespace
}  // namespace tarvex::device
