// The platform of the Windows library: the tick count and waitable timers, the module's own
// files and the system's private-profile reader, CNG, and the HID class driver.
#include "platform/os_platform.h"
#include "platform/win32/cng_crypto.h"
#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_hid_bus.h"
#include "platform/win32/win32_system.h"

namespace tarvex::platform {

Platform& DefaultPlatform() {
  static Platform* const platform =
      NewOsPlatform<Win32Clock, Win32System, CngCrypto>([] { return MakeWin32HidBus(); });
  return *platform;
}

}  // namespace tarvex::platform
