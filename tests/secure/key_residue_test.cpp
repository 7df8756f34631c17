// The session key leaves no copy in memory that OpenSSL frees: the prepared key's cipher and MAC
// contexts and the pooled one-shot contexts are cleansed before their memory goes back. OpenSSL's
// allocator is replaced for this program before its first allocation, and every block it frees is
// searched for the key.
#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/manual_clock.h"
#include "platform/openssl/openssl_crypto.h"
#include "secure/secure_link.h"
#include "support/secure_link_test_peer.h"

namespace tarvex::secure {
namespace {

const uint8_t kKey[16] = {0x6B, 0xE1, 0x05, 0x9C, 0x33, 0xA7, 0x48, 0xD2,
                          0x1F, 0x80, 0xC4, 0x5E, 0x97, 0x2A, 0xF6, 0x0D};

std::atomic<bool> watching{false};
std::atomic<size_t> blocksWithKey{0};

void Inspect(void* block) {
  if (block == nullptr || !watching.load()) return;
  const auto* bytes = static_cast<const uint8_t*>(block);
  const size_t size = malloc_usable_size(block);
  if (std::search(bytes, bytes + size, kKey, kKey + sizeof kKey) != bytes + size) ++blocksWithKey;
}

void* Allocate(size_t size, const char*, int) {
  return std::malloc(size);
}
void* Reallocate(void* block, size_t size, const char*, int) {
  Inspect(block);  // the old block may be freed by the move
  return std::realloc(block, size);
}
void Release(void* block, const char*, int) {
  Inspect(block);
  std::free(block);
}

const bool hooked = CRYPTO_set_mem_functions(Allocate, Reallocate, Release) == 1;

size_t Watch(const auto& work) {
  blocksWithKey = 0;
  watching = true;
  work();
  watching = false;
  return blocksWithKey.load();
}

TEST(KeyResidue, OpensslFreesNoCopyOfTheKey) {
  ASSERT_TRUE(hooked) << "OpenSSL allocated before its allocator could be replaced";
  // The watch itself: a block freed with the key in it is seen.
  EXPECT_EQ(Watch([] {
              void* copy = OPENSSL_malloc(48);
              std::memcpy(static_cast<uint8_t*>(copy) + 7, kKey, sizeof kKey);
              OPENSSL_free(copy);
            }),
            1u);

  // A session: its records run through the prepared key, which the wipe destroys; then the
  // backend with its pooled one-shot contexts goes too.
  EXPECT_EQ(Watch([] {
              platform::OpensslCrypto crypto;
              platform::ManualClock clock;
              SecureLink link(crypto, clock);
              SecureLinkTestPeer::Establish(link, kKey);
              ASSERT_TRUE(SecureLinkTestPeer::HoldsPreparedKey(link));
              uint8_t record[wire::kMaxRecordSize];
              const uint8_t text[] = "010D\r";
              ASSERT_NE(link.SealHostRecord(text, 5, record), 0u);
              uint8_t block[16] = {};
              ASSERT_TRUE(crypto.AesEncryptBlock(kKey, block, block));
              const platform::HmacPart part = {text, 5};
              uint8_t mac[32];
              ASSERT_TRUE(crypto.HmacSha256(kKey, 16, {&part, 1}, mac));
              link.WipeSecureSession();
              EXPECT_FALSE(SecureLinkTestPeer::HoldsPreparedKey(link));
            }),
            0u);
}

}  // namespace
}  // namespace tarvex::secure
