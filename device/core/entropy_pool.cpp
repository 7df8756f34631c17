#include "device/core/entropy_pool.h"

#include "device/crypto/sha256.h"
#include "device/crypto/wipe.h"

namespace tarvex::device {
namespace {

constexpr uint8_t kOutputLabel = 'O';
constexpr uint8_t kNextLabel = 'N';

}  // namespace

EntropyPool::~EntropyPool() {
  SecureWipe(pool_, sizeof pool_);
}

void EntropyPool::Mix(const void* data, size_t length) {
  Sha256 hash;
  hash.Update(pool_, sizeof pool_);
  hash.Update(static_cast<const uint8_t*>(data), length);
  hash.Finish(pool_);
}

bool EntropyPool::Fill(uint8_t* out, size_t length) {
  uint8_t block[HmacSha256::kMacSize];
  HmacSha256 mac;
  for (size_t offset = 0; offset < length; offset += sizeof block) {
    const uint8_t counter[4] = {static_cast<uint8_t>(counter_), static_cast<uint8_t>(counter_ >> 8),
                                static_cast<uint8_t>(counter_ >> 16),
                                static_cast<uint8_t>(counter_ >> 24)};
    ++counter_;
    mac.Start(pool_, sizeof pool_);
    mac.Update(&kOutputLabel, 1);
    mac.Update(counter, sizeof counter);
    mac.Finish(block);
    for (size_t i = 0; i < sizeof block && offset + i < length; ++i) out[offset + i] = block[i];
  }
  // The pool moves on, so that a pool read out later does not give these bytes away.
  mac.Start(pool_, sizeof pool_);
  mac.Update(&kNextLabel, 1);
  mac.Finish(pool_);
  SecureWipe(block, sizeof block);
  return true;
}

}  // namespace tarvex::device
