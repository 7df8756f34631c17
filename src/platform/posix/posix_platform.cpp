// The platform of the Linux library: POSIX clock and files, OpenSSL, and hidraw.
#include "platform/openssl/openssl_crypto.h"
#include "platform/os_platform.h"
#include "platform/posix/hidraw_bus.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_system.h"

namespace tarvex::platform {

Platform& DefaultPlatform() {
  static Platform* const platform =
      NewOsPlatform<PosixClock, PosixSystem, OpensslCrypto>([] { return MakeHidrawBus(); });
  return *platform;
}

}  // namespace tarvex::platform
