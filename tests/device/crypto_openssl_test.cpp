// The device's crypto against OpenSSL on random inputs: many keys and blocks for AES (every
// S-box entry is met many times over), every message length around the block and padding
// boundaries for SHA-256, keys shorter and longer than a block for HMAC, and data fed in
// random pieces.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <random>
#include <vector>

#include "device/crypto/aes128.h"
#include "device/crypto/sha256.h"

namespace tarvex::device {
namespace {

using Bytes = std::vector<uint8_t>;

class CrossCheckTest : public ::testing::Test {
 protected:
  Bytes Random(size_t length) {
    Bytes bytes(length);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random_());
    return bytes;
  }
  // Feeds `data` to `update` in pieces of random sizes, some empty.
  template <typename Update>
  void InPieces(const Bytes& data, Update update) {
    size_t offset = 0;
    while (offset < data.size()) {
      const size_t piece = std::min<size_t>(random_() % 80, data.size() - offset);
      update(data.data() + offset, piece);
      offset += piece;
    }
  }

  std::mt19937 random_{20240615};
};

TEST_F(CrossCheckTest, AesEncryptsAsOpenSsl) {
  for (int i = 0; i < 3000; ++i) {
    const Bytes key = Random(16);
    const Bytes block = Random(16);
    Bytes ours(16);
    Aes128EncryptBlock(key.data(), block.data(), ours.data());

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_NE(ctx, nullptr);
    Bytes theirs(32);
    int length = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, theirs.data(), &length, block.data(), 16), 1);
    EVP_CIPHER_CTX_free(ctx);
    ASSERT_EQ(length, 16);
    theirs.resize(16);
    ASSERT_EQ(ours, theirs) << "iteration " << i;
  }
}

// The expanded-key form, several blocks at a time (odd and even counts, so both the paired and
// the lone last block are met), and in place.
TEST_F(CrossCheckTest, AesBlocksEncryptAsOpenSsl) {
  for (int i = 0; i < 1000; ++i) {
    const Bytes key = Random(16);
    const size_t count = 1 + static_cast<size_t>(random_() % 9);
    const Bytes blocks = Random(16 * count);
    Aes128Key expanded;
    Aes128ExpandKey(key.data(), expanded);
    Bytes ours(blocks.size());
    Aes128EncryptBlocks(expanded, blocks.data(), ours.data(), count);
    Bytes inPlace = blocks;
    Aes128EncryptBlocks(expanded, inPlace.data(), inPlace.data(), count);

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_NE(ctx, nullptr);
    Bytes theirs(blocks.size() + 16);
    int length = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, theirs.data(), &length, blocks.data(),
                                static_cast<int>(blocks.size())),
              1);
    EVP_CIPHER_CTX_free(ctx);
    ASSERT_EQ(static_cast<size_t>(length), blocks.size());
    theirs.resize(blocks.size());
    ASSERT_EQ(ours, theirs) << "iteration " << i << ", " << count << " blocks";
    ASSERT_EQ(inPlace, theirs) << "iteration " << i << ", in place";
  }
}

TEST_F(CrossCheckTest, Sha256HashesAsOpenSsl) {
  for (size_t length = 0; length <= 300; ++length) {
    const Bytes message = Random(length);
    Sha256 sha;
    InPieces(message, [&](const uint8_t* p, size_t n) { sha.Update(p, n); });
    Bytes ours(32);
    sha.Finish(ours.data());

    Bytes theirs(32);
    unsigned int size = 0;
    ASSERT_EQ(
        EVP_Digest(message.data(), message.size(), theirs.data(), &size, EVP_sha256(), nullptr), 1);
    ASSERT_EQ(ours, theirs) << length << " bytes";
  }
}

TEST_F(CrossCheckTest, HmacMacsAsOpenSsl) {
  for (int i = 0; i < 600; ++i) {
    const Bytes key = Random(random_() % 150);
    const Bytes data = Random(random_() % 400);
    HmacSha256 mac;
    mac.Start(key.data(), key.size());
    InPieces(data, [&](const uint8_t* p, size_t n) { mac.Update(p, n); });
    Bytes ours(32);
    mac.Finish(ours.data());

    Bytes theirs(32);
    unsigned int size = 0;
    ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
                   theirs.data(), &size),
              nullptr);
    ASSERT_EQ(ours, theirs) << key.size() << "-byte key, " << data.size() << " bytes";
  }
}

}  // namespace
}  // namespace tarvex::device
