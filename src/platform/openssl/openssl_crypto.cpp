#include "platform/openssl/openssl_crypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <mutex>
#include <vector>

namespace tarvex::platform {
namespace {

// Keys that overwrite a context's key schedule before it is pooled again.
const uint8_t kScrubKey[32] = {};

// Makes an HMAC context hash with SHA-256.
bool UseSha256(EVP_MAC_CTX* ctx) {
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  return EVP_MAC_CTX_set_params(ctx, params) == 1;
}

}  // namespace

struct OpensslCrypto::Pool {
  EVP_CIPHER* aes = nullptr;
  EVP_MAC* hmac = nullptr;
  std::mutex mutex;
  std::vector<EVP_CIPHER_CTX*> ciphers;  // idle, keyed with kScrubKey
  std::vector<EVP_MAC_CTX*> macs;        // idle, keyed with kScrubKey

  Pool()
      : aes(EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr)),
        hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {
    ciphers.reserve(8);
    macs.reserve(8);
  }

  ~Pool() {
    // The free functions cleanse the contexts' key material.
    for (EVP_CIPHER_CTX* ctx : ciphers) EVP_CIPHER_CTX_free(ctx);
    for (EVP_MAC_CTX* ctx : macs) EVP_MAC_CTX_free(ctx);
    EVP_CIPHER_free(aes);
    EVP_MAC_free(hmac);
  }

  EVP_CIPHER_CTX* TakeCipher() {
    {
      std::lock_guard lock(mutex);
      if (!ciphers.empty()) {
        EVP_CIPHER_CTX* ctx = ciphers.back();
        ciphers.pop_back();
        return ctx;
      }
    }
    if (aes == nullptr) return nullptr;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return nullptr;
    // The one init that names the cipher; later inits pass only a key and keep the provider
    // context, which is what makes reuse cheap.
    if (EVP_EncryptInit_ex2(ctx, aes, kScrubKey, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
      EVP_CIPHER_CTX_free(ctx);
      return nullptr;
    }
    return ctx;
  }

  void GiveCipher(EVP_CIPHER_CTX* ctx) {
    if (EVP_EncryptInit_ex2(ctx, nullptr, kScrubKey, nullptr, nullptr) != 1) {
      EVP_CIPHER_CTX_free(ctx);
      return;
    }
    std::lock_guard lock(mutex);
    ciphers.push_back(ctx);
  }

  EVP_MAC_CTX* TakeMac() {
    {
      std::lock_guard lock(mutex);
      if (!macs.empty()) {
        EVP_MAC_CTX* ctx = macs.back();
        macs.pop_back();
        return ctx;
      }
    }
    if (hmac == nullptr) return nullptr;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac);
    if (ctx == nullptr) return nullptr;
    if (!UseSha256(ctx)) {
      EVP_MAC_CTX_free(ctx);
      return nullptr;
    }
    return ctx;
  }

  void GiveMac(EVP_MAC_CTX* ctx) {
    if (EVP_MAC_init(ctx, kScrubKey, 16, nullptr) != 1) {
      EVP_MAC_CTX_free(ctx);
      return;
    }
    std::lock_guard lock(mutex);
    macs.push_back(ctx);
  }

  // Hands a pooled context back on every way out of an operation.
  template <typename Ctx, Ctx* (Pool::*Take)(), void (Pool::*Give)(Ctx*)>
  class Lease {
   public:
    explicit Lease(Pool& pool) : pool_(pool), ctx_((pool.*Take)()) {}
    ~Lease() {
      if (ctx_ != nullptr) (pool_.*Give)(ctx_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Ctx* get() const { return ctx_; }

   private:
    Pool& pool_;
    Ctx* ctx_;
  };
  using CipherLease = Lease<EVP_CIPHER_CTX, &Pool::TakeCipher, &Pool::GiveCipher>;
  using MacLease = Lease<EVP_MAC_CTX, &Pool::TakeMac, &Pool::GiveMac>;
};

namespace {

bool Fail() {
  ERR_clear_error();  // leave no stale entries on this thread's error queue
  return false;
}

// A context of its own for each of the two algorithms, keyed once. OpenSSL's HMAC keeps the
// states of the two pads when it is keyed, and an init without a key starts the next MAC from the
// inner one; the cipher context holds the expanded key. Freeing the contexts cleanses them.
class OpensslKey final : public PreparedKey {
 public:
  OpensslKey() = default;
  ~OpensslKey() override {
    EVP_CIPHER_CTX_free(cipher_);
    EVP_MAC_CTX_free(mac_);
  }
  OpensslKey(const OpensslKey&) = delete;
  OpensslKey& operator=(const OpensslKey&) = delete;

  bool Set(EVP_CIPHER* aes, EVP_MAC* hmac, const uint8_t key[16]) {
    if (aes == nullptr || hmac == nullptr) return false;
    cipher_ = EVP_CIPHER_CTX_new();
    mac_ = EVP_MAC_CTX_new(hmac);
    if (cipher_ == nullptr || mac_ == nullptr) return false;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    return EVP_EncryptInit_ex2(cipher_, aes, key, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(cipher_, 0) == 1 && EVP_MAC_init(mac_, key, 16, params) == 1;
  }

  bool AesEncryptBlocks(const uint8_t* in, uint8_t* out, size_t count) override {
    // ECB without padding turns each whole block of an update into one block out, at once.
    constexpr size_t kMaxBlocksPerUpdate = INT_MAX / 16;
    while (count > 0) {
      const size_t blocks = count < kMaxBlocksPerUpdate ? count : kMaxBlocksPerUpdate;
      const int bytes = static_cast<int>(16 * blocks);
      int written = 0;
      if (EVP_EncryptUpdate(cipher_, out, &written, in, bytes) != 1 || written != bytes) {
        return Fail();
      }
      in += bytes;
      out += bytes;
      count -= blocks;
    }
    return true;
  }

  bool HmacSha256(std::span<const HmacPart> parts, uint8_t mac[32]) override {
    // No key: the MAC starts again from the prepared inner state, whatever an earlier failure
    // left behind.
    if (EVP_MAC_init(mac_, nullptr, 0, nullptr) != 1) return Fail();
    for (const HmacPart& part : parts) {
      if (part.data == nullptr || part.size == 0) continue;
      if (EVP_MAC_update(mac_, part.data, part.size) != 1) return Fail();
    }
    size_t written = 0;
    if (EVP_MAC_final(mac_, mac, &written, 32) != 1 || written != 32) return Fail();
    return true;
  }

 private:
  EVP_CIPHER_CTX* cipher_ = nullptr;
  EVP_MAC_CTX* mac_ = nullptr;
};

}  // namespace

OpensslCrypto::OpensslCrypto() : pool_(std::make_unique<Pool>()) {}
OpensslCrypto::~OpensslCrypto() = default;

bool OpensslCrypto::AesEncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
  Pool::CipherLease lease(*pool_);
  if (lease.get() == nullptr) return Fail();
  if (EVP_EncryptInit_ex2(lease.get(), nullptr, key, nullptr, nullptr) != 1) return Fail();
  int written = 0;
  if (EVP_EncryptUpdate(lease.get(), out, &written, in, 16) != 1 || written != 16) return Fail();
  return true;
}

bool OpensslCrypto::HmacSha256(const uint8_t* key, uint32_t keyLength,
                               std::span<const HmacPart> parts, uint8_t mac[32]) {
  // A null key would make EVP_MAC_init keep the previous caller's key.
  if (key == nullptr) {
    if (keyLength != 0) return false;
    key = kScrubKey;
  }
  Pool::MacLease lease(*pool_);
  if (lease.get() == nullptr) return Fail();
  if (EVP_MAC_init(lease.get(), key, keyLength, nullptr) != 1) return Fail();
  for (const HmacPart& part : parts) {
    if (part.data == nullptr || part.size == 0) continue;
    if (EVP_MAC_update(lease.get(), part.data, part.size) != 1) return Fail();
  }
  size_t written = 0;
  if (EVP_MAC_final(lease.get(), mac, &written, 32) != 1 || written != 32) return Fail();
  return true;
}

std::unique_ptr<PreparedKey> OpensslCrypto::PrepareKey(const uint8_t key[16]) {
  auto prepared = std::make_unique<OpensslKey>();
  if (!prepared->Set(pool_->aes, pool_->hmac, key)) {
    Fail();
    return nullptr;
  }
  return prepared;
}

bool OpensslCrypto::RandomBytes(uint8_t* out, size_t length) {
  while (length > 0) {
    const int step = length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    if (RAND_bytes(out, step) != 1) return Fail();
    out += step;
    length -= static_cast<size_t>(step);
  }
  return true;
}

}  // namespace tarvex::platform
