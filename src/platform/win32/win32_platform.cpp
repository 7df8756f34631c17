// The platform of the Windows library: the tick count and waitable timers, the module's own
// files and the system's private-profile reader, CNG, and the HID transports.
#include <string.h>

#include "platform/absent_bus.h"
#include "platform/platform.h"
#include "platform/tcp/tcp_bus.h"
#include "platform/virtual/virtual_bus.h"
#include "platform/win32/cng_crypto.h"
#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_hid_bus.h"
#include "platform/win32/win32_system.h"

namespace tarvex::platform {

Platform& DefaultPlatform() {
  // Never destroyed, for the same reason as the process-wide Library; this also keeps bcrypt.dll
  // from being called while the process detaches the DLL.
  static Platform* const platform =
      new Platform{*new Win32Clock, *new Win32System, *new CngCrypto,
                   [](const std::string& transport) -> std::unique_ptr<HidBus> {
                     if (transport.empty() || _stricmp(transport.c_str(), "usb") == 0) {
                       return MakeWin32HidBus();
                     }
                     if (_stricmp(transport.c_str(), "virtual") == 0) return MakeVirtualBus();
                     if (_strnicmp(transport.c_str(), "tcp:", 4) == 0)
                       return MakeTcpOrAbsentBus(transport.substr(4));
                     return MakeAbsentBus("unknown Transport '" + transport + "'");
                   }};
  return *platform;
}

}  // namespace tarvex::platform
