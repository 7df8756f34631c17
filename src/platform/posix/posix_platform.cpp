// The platform of the Linux library: POSIX clock and files, OpenSSL, and the HID transports.
#include <strings.h>

#include "platform/absent_bus.h"
#include "platform/openssl/openssl_crypto.h"
#include "platform/platform.h"
#include "platform/posix/hidraw_bus.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_system.h"
#include "platform/tcp/tcp_bus.h"
#include "platform/virtual/virtual_bus.h"

namespace tarvex::platform {

Platform& DefaultPlatform() {
  // Never destroyed, for the same reason as the process-wide Library.
  static Platform* const platform =
      new Platform{*new PosixClock, *new PosixSystem, *new OpensslCrypto,
                   [](const std::string& transport) -> std::unique_ptr<HidBus> {
                     if (transport.empty() || strcasecmp(transport.c_str(), "usb") == 0) {
                       return MakeHidrawBus();
                     }
                     if (strcasecmp(transport.c_str(), "virtual") == 0) return MakeVirtualBus();
                     if (strncasecmp(transport.c_str(), "tcp:", 4) == 0) {
                       return MakeTcpOrAbsentBus(transport.substr(4));
                     }
                     return MakeAbsentBus("unknown Transport '" + transport + "'");
                   }};
  return *platform;
}

}  // namespace tarvex::platform
