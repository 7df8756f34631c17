#include "platform/openssl/openssl_crypto.h"

namespace tarvex::platform {

// Not yet written.
OpensslCrypto::OpensslCrypto() = default;
OpensslCrypto::~OpensslCrypto() = default;
bool OpensslCrypto::AesEncryptBlock(const uint8_t*, const uint8_t*, uint8_t*) { return false; }
bool OpensslCrypto::HmacSha256(const uint8_t*, uint32_t, const HmacPart*, size_t, uint8_t*) {
  return false;
}
bool OpensslCrypto::RandomBytes(uint8_t*, size_t) { return false; }

}  // namespace tarvex::platform
