// The device's side of the secure link on a host: the device core's responder, taking its
// random bytes from the platform's crypto seam (so that a test can script them).
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/core/random_source.h"
#include "device/core/secure_responder.h"
#include "platform/crypto.h"

namespace tarvex::sim {

// The platform's random generator as the device's random source.
class PlatformRandom final : public device::RandomSource {
 public:
  explicit PlatformRandom(platform::Crypto& crypto) : crypto_(crypto) {}
  bool Fill(uint8_t* out, size_t length) override { return crypto_.RandomBytes(out, length); }

 private:
  platform::Crypto& crypto_;
};

namespace detail {
// Constructed before the responder that uses it.
struct RandomHolder {
  explicit RandomHolder(platform::Crypto& crypto) : random(crypto) {}
  PlatformRandom random;
};
}  // namespace detail

class SecureResponder : private detail::RandomHolder, public device::SecureResponder {
 public:
  explicit SecureResponder(platform::Crypto& crypto)
      : detail::RandomHolder(crypto), device::SecureResponder(random) {}
};

}  // namespace tarvex::sim
