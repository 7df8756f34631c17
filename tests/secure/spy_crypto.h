// A crypto seam for tests: passes every call to a real backend, counts the calls, keeps the AES
// input blocks, fails the call with a chosen number, and can hand out scripted "random" bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/crypto.h"

namespace tarvex::secure::testing {

class SpyCrypto final : public platform::Crypto {
 public:
  explicit SpyCrypto(platform::Crypto& real) : real_(real) {}

  bool AesEncryptBlock(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) override {
    std::array<uint8_t, 16> block;
    std::copy(in, in + 16, block.begin());
    aesInputs.push_back(block);
    if (aesCalls++ == failAesAt) return false;
    return real_.AesEncryptBlock(key, in, out);
  }

  bool HmacSha256(const uint8_t* key, uint32_t keyLength, std::span<const platform::HmacPart> parts,
                  uint8_t mac[32]) override {
    if (hmacCalls++ == failHmacAt) return false;
    return real_.HmacSha256(key, keyLength, parts, mac);
  }

  bool RandomBytes(uint8_t* out, size_t length) override {
    if (randomCalls++ == failRandomAt) return false;
    if (scriptedRandom.size() >= length) {
      std::copy_n(scriptedRandom.begin(), length, out);
      scriptedRandom.erase(scriptedRandom.begin(), scriptedRandom.begin() + length);
      return true;
    }
    return real_.RandomBytes(out, length);
  }

  // The number of the call (0 = first) that fails; -1 for none.
  int failAesAt = -1;
  int failHmacAt = -1;
  int failRandomAt = -1;

  int aesCalls = 0;
  int hmacCalls = 0;
  int randomCalls = 0;
  std::vector<std::array<uint8_t, 16>> aesInputs;
  // Bytes that RandomBytes hands out first, in order, instead of random ones.
  std::vector<uint8_t> scriptedRandom;

 private:
  platform::Crypto& real_;
};

}  // namespace tarvex::secure::testing
