// The operating system's platform from its three backends and its USB HID bus; the other
// transports are the same everywhere (bus_choice.h).
#pragma once

#include <memory>
#include <string>

#include "platform/bus_choice.h"
#include "platform/platform.h"

namespace tarvex::platform {

// Built once and never destroyed, for the same reason as the process-wide Library (on Windows
// this also keeps bcrypt.dll from being called while the process detaches the DLL).
template <typename OsClock, typename OsSystem, typename OsCrypto>
Platform* NewOsPlatform(std::unique_ptr<HidBus> (*usbBus)()) {
  return new Platform{
      *new OsClock, *new OsSystem, *new OsCrypto,
      [usbBus](const std::string& transport) { return ChooseBus(transport, usbBus); }};
}

}  // namespace tarvex::platform
