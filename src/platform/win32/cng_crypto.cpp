#include "platform/win32/cng_crypto.h"

// windows.h first: bcrypt.h relies on its types.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

namespace tarvex::platform {
namespace {

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

// Opens a provider (with ECB chaining for AES) and publishes it in `slot`; a thread that loses
// the race closes its own copy and uses the winner's.
BCRYPT_ALG_HANDLE OpenShared(std::atomic<void*>& slot, LPCWSTR algorithm, ULONG flags, bool ecb) {
  if (void* existing = slot.load(std::memory_order_acquire)) return existing;
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, flags))) return nullptr;
  if (ecb) {
    // The value's size includes its terminating wide NUL.
    static const wchar_t kEcb[] = BCRYPT_CHAIN_MODE_ECB;
    if (!Succeeded(BCryptSetProperty(provider, BCRYPT_CHAINING_MODE,
                                     reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(kEcb)),
                                     sizeof kEcb, 0))) {
      BCryptCloseAlgorithmProvider(provider, 0);
      return nullptr;
    }
  }
  void* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, provider, std::memory_order_acq_rel)) {
    BCryptCloseAlgorithmProvider(provider, 0);
    return expected;
  }
  return provider;
}

void CloseShared(std::atomic<void*>& slot) {
  if (void* provider = slot.exchange(nullptr)) BCryptCloseAlgorithmProvider(provider, 0);
}

// Hashes the parts and finishes the hash, whether or not an update failed; the MAC goes through
// a buffer of our own, so the caller's output is untouched on failure.
bool HashAndFinish(BCRYPT_HASH_HANDLE hash, std::span<const HmacPart> parts, uint8_t mac[32]) {
  bool ok = true;
  for (const HmacPart& part : parts) {
    if (part.data == nullptr || part.size == 0) continue;
    ok = Succeeded(BCryptHashData(hash, const_cast<PUCHAR>(part.data), part.size, 0));
    if (!ok) break;
  }
  uint8_t full[32];
  ok = Succeeded(BCryptFinishHash(hash, full, sizeof full, 0)) && ok;
  if (ok) std::copy(full, full + sizeof full, mac);
  SecureZero(full, sizeof full);
  return ok;
}

// A key object and a reusable HMAC object, each made once from the key. CNG keeps the expanded
// key in the first and the hashed pads in the second; a finished reusable hash starts over from
// them. Destroying the objects erases them.
class CngKey final : public PreparedKey {
 public:
  CngKey() = default;
  ~CngKey() override {
    if (mac_ != nullptr) BCryptDestroyHash(mac_);
    if (aes_ != nullptr) BCryptDestroyKey(aes_);
  }
  CngKey(const CngKey&) = delete;
  CngKey& operator=(const CngKey&) = delete;

  bool Set(BCRYPT_ALG_HANDLE aes, BCRYPT_ALG_HANDLE hmac, const uint8_t key[16]) {
    if (aes == nullptr || hmac == nullptr) return false;
    return Succeeded(BCryptGenerateSymmetricKey(aes, &aes_, nullptr, 0, const_cast<PUCHAR>(key), 16,
                                                0)) &&
           Succeeded(BCryptCreateHash(hmac, &mac_, nullptr, 0, const_cast<PUCHAR>(key), 16,
                                      BCRYPT_HASH_REUSABLE_FLAG));
  }

  bool AesEncryptBlocks(const uint8_t* in, uint8_t* out, size_t count) override {
    constexpr size_t kMaxBlocksPerCall = 0x10000000u;  // keeps the byte count in a ULONG
    while (count > 0) {
      const size_t blocks = count < kMaxBlocksPerCall ? count : kMaxBlocksPerCall;
      const ULONG bytes = static_cast<ULONG>(16 * blocks);
      ULONG written = 0;
      if (!Succeeded(BCryptEncrypt(aes_, const_cast<PUCHAR>(in), bytes, nullptr, nullptr, 0, out,
                                   bytes, &written, 0)) ||
          written != bytes) {
        return false;
      }
      in += bytes;
      out += bytes;
      count -= blocks;
    }
    return true;
  }

  bool HmacSha256(std::span<const HmacPart> parts, uint8_t mac[32]) override {
    // Finishing also starts the reusable object over, after a failed update too.
    return mac_ != nullptr && HashAndFinish(mac_, parts, mac);
  }

 private:
  BCRYPT_KEY_HANDLE aes_ = nullptr;
  BCRYPT_HASH_HANDLE mac_ = nullptr;
};

}  // namespace

CngCrypto::~CngCrypto() {
  CloseShared(aes_);
  CloseShared(hmac_);
}

void* CngCrypto::AesProvider() {
  return OpenShared(aes_, BCRYPT_AES_ALGORITHM, 0, true);
}

void* CngCrypto::HmacProvider() {
  return OpenShared(hmac_, BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, false);
}

bool CngCrypto::AesEncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
  BCRYPT_ALG_HANDLE provider = AesProvider();
  if (provider == nullptr) return false;
  BCRYPT_KEY_HANDLE keyObject = nullptr;
  // CNG copies the secret into the key object and erases it when the object is destroyed.
  if (!Succeeded(BCryptGenerateSymmetricKey(provider, &keyObject, nullptr, 0,
                                            const_cast<PUCHAR>(key), 16, 0))) {
    return false;
  }
  ULONG written = 0;
  const bool ok = Succeeded(BCryptEncrypt(keyObject, const_cast<PUCHAR>(in), 16, nullptr, nullptr,
                                          0, out, 16, &written, 0)) &&
                  written == 16;
  BCryptDestroyKey(keyObject);
  return ok;
}

bool CngCrypto::HmacSha256(const uint8_t* key, uint32_t keyLength, std::span<const HmacPart> parts,
                           uint8_t mac[32]) {
  BCRYPT_ALG_HANDLE provider = HmacProvider();
  if (provider == nullptr) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!Succeeded(
          BCryptCreateHash(provider, &hash, nullptr, 0, const_cast<PUCHAR>(key), keyLength, 0))) {
    return false;
  }
  const bool ok = HashAndFinish(hash, parts, mac);
  BCryptDestroyHash(hash);
  return ok;
}

std::unique_ptr<PreparedKey> CngCrypto::PrepareKey(const uint8_t key[16]) {
  auto prepared = std::make_unique<CngKey>();
  // A reusable hash needs Windows 8; before it the one-shot operations serve.
  if (!prepared->Set(AesProvider(), HmacProvider(), key)) return nullptr;
  return prepared;
}

bool CngCrypto::RandomBytes(uint8_t* out, size_t length) {
  while (length > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(length, 0x10000000u));
    if (!Succeeded(BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    out += chunk;
    length -= chunk;
  }
  return true;
}

}  // namespace tarvex::platform
