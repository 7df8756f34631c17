// The platform of the Windows library: the tick count and waitable timers, the module's own
// files and the system's private-profile reader, CNG, and the HID transports.
#include "platform/bus_choice.h"
#include "platform/platform.h"
#include "platform/win32/cng_crypto.h"
#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_hid_bus.h"
#include "platform/win32/win32_system.h"

namespace tarvex::platform {

Platform& DefaultPlatform() {
  // Never destroyed, for the same reason as the process-wide Library; this also keeps bcrypt.dll
  // from being called while the process detaches the DLL.
  static Platform* const platform = new Platform{
      *new Win32Clock, *new Win32System, *new CngCrypto, [](const std::string& transport) {
        return ChooseBus(transport, [] { return MakeWin32HidBus(); });
      }};
  return *platform;
}

}  // namespace tarvex::platform
