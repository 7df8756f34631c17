// The platform of the Linux library: POSIX clock and files, OpenSSL, and the HID transports.
#include "platform/bus_choice.h"
#include "platform/openssl/openssl_crypto.h"
#include "platform/platform.h"
#include "platform/posix/hidraw_bus.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_system.h"

namespace tarvex::platform {

Platform& DefaultPlatform() {
  // Never destroyed, for the same reason as the process-wide Library.
  static Platform* const platform = new Platform{
      *new PosixClock, *new PosixSystem, *new OpensslCrypto, [](const std::string& transport) {
        return ChooseBus(transport, [] { return MakeHidrawBus(); });
      }};
  return *platform;
}

}  // namespace tarvex::platform
