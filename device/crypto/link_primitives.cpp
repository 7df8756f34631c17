#include "device/crypto/link_primitives.h"

#include "device/crypto/wipe.h"

namespace tarvex::device {
namespace {

// Under a key used once (the master key's one block): its own expansion, in a frame of its own
// so that the records' path through the prepared key does not carry it on the stack.
[[gnu::noinline]] void EncryptUnderFreshKey(const uint8_t key[16], const uint8_t* in, uint8_t* out,
                                            size_t count) {
  Aes128Key expanded;
  Aes128ExpandKey(key, expanded);
  Aes128EncryptBlocks(expanded, in, out, count);
  SecureWipe(&expanded, sizeof expanded);
}

}  // namespace

DevicePrimitives::~DevicePrimitives() {
  ForgetKey();
}

void DevicePrimitives::PrepareKey(const uint8_t key[kKeySize]) {
  DropBlockAhead();
  for (size_t i = 0; i < kKeySize; ++i) key_[i] = key[i];
  Aes128ExpandKey(key, aes_);
  mac_.Set(key, kKeySize);
  prepared_ = true;
}

void DevicePrimitives::ForgetKey() {
  DropBlockAhead();
  SecureWipe(key_, sizeof key_);
  SecureWipe(&aes_, sizeof aes_);
  mac_.Wipe();
  prepared_ = false;
}

void DevicePrimitives::DropBlockAhead() {
  SecureWipe(aheadOut_, sizeof aheadOut_);
  SecureWipe(expectedIn_, sizeof expectedIn_);
  ahead_ = false;
  expecting_ = false;
}

void DevicePrimitives::ExpectBlock(const uint8_t block[16]) {
  DropBlockAhead();
  for (size_t i = 0; i < sizeof expectedIn_; ++i) expectedIn_[i] = block[i];
  expecting_ = true;
}

void DevicePrimitives::EncryptPrepared(const uint8_t* in, uint8_t* out, size_t count) {
  // The blocks run under a prepared key are counter blocks, public; the comparison takes the
  // same time for any block all the same, and whether the caller asked for the named block is
  // public too.
  if (ahead_ && count > 0 && device::EqualInConstantTime(in, expectedIn_, 16)) {
    for (size_t i = 0; i < 16; ++i) out[i] = aheadOut_[i];
    DropBlockAhead();
    in += 16;
    out += 16;
    --count;
  }
  const size_t paired = count & ~static_cast<size_t>(1);
  if (paired > 0) Aes128EncryptBlocks(aes_, in, out, paired);
  if (paired == count) return;
  const uint8_t* last = in + 16 * paired;
  if (!expecting_) {
    Aes128EncryptBlocks(aes_, last, out + 16 * paired, 1);
    return;
  }
  uint8_t pair[32];
  for (size_t i = 0; i < 16; ++i) {
    pair[i] = last[i];
    pair[16 + i] = expectedIn_[i];
  }
  Aes128EncryptBlocks(aes_, pair, pair, 2);
  for (size_t i = 0; i < 16; ++i) {
    out[16 * paired + i] = pair[i];
    aheadOut_[i] = pair[16 + i];
  }
  SecureWipe(pair, sizeof pair);
  expecting_ = false;
  ahead_ = true;
}

bool DevicePrimitives::IsPrepared(const uint8_t* key, size_t keyLength) const {
  return prepared_ && keyLength == kKeySize && device::EqualInConstantTime(key, key_, kKeySize);
}

bool DevicePrimitives::AesEncryptBlock(const uint8_t key[16], const uint8_t in[16],
                                       uint8_t out[16]) {
  return AesEncryptBlocks(key, in, out, 1) == 1;
}

size_t DevicePrimitives::AesEncryptBlocks(const uint8_t key[16], const uint8_t* in, uint8_t* out,
                                          size_t count) {
  if (count == 0) return 0;
  if (IsPrepared(key, kKeySize)) {
    EncryptPrepared(in, out, count);
    return count;
  }
  EncryptUnderFreshKey(key, in, out, count);
  return count;
}

bool DevicePrimitives::HmacSha256(const uint8_t* key, uint32_t keyLength,
                                  const wire::MacPart* parts, size_t partCount, uint8_t mac[32]) {
  if (parts == nullptr && partCount != 0) return false;
  device::HmacSha256 hmac;
  if (IsPrepared(key, keyLength)) {
    hmac.Start(mac_);
  } else {
    hmac.Start(key, keyLength);
  }
  for (size_t i = 0; i < partCount; ++i) {
    if (parts[i].data != nullptr && parts[i].size != 0) hmac.Update(parts[i].data, parts[i].size);
  }
  hmac.Finish(mac);
  return true;
}

void DevicePrimitives::Wipe(void* data, size_t length) {
  SecureWipe(data, length);
}

bool DevicePrimitives::EqualInConstantTime(const uint8_t* a, const uint8_t* b, size_t length) {
  return device::EqualInConstantTime(a, b, length);
}

}  // namespace tarvex::device
