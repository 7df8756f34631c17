// A random source for a device whose own generator may be missing or weak: whatever randomness
// the board has (a hardware generator's words, the jitter of a timer at each host byte) is mixed
// into a 32-byte pool with SHA-256, and the bytes handed out are HMAC-SHA256 blocks keyed with
// the pool, after which the pool moves on, so that output seen never tells earlier or later
// output. The pool is only as unpredictable as what was mixed in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/core/random_source.h"

namespace tarvex::device {

class EntropyPool final : public RandomSource {
 public:
  EntropyPool() = default;
  ~EntropyPool();
  EntropyPool(const EntropyPool&) = delete;
  EntropyPool& operator=(const EntropyPool&) = delete;

  void Mix(const void* data, size_t length);
  bool Fill(uint8_t* out, size_t length) override;

 private:
  uint8_t pool_[32] = {};
  uint32_t counter_ = 0;
};

}  // namespace tarvex::device
