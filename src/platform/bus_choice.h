// Which HID bus the INI "Transport" value names, the same on every operating system.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/hid_bus.h"

namespace tarvex::platform {

// ASCII letters compared without case, as the INI reader compares keys.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// "" or "usb" gives `usbBus()`, "tcp:HOST:PORT" the TCP bus (or an absent one that says what is
// wrong with the address); anything else an absent bus that names the value.
std::unique_ptr<HidBus> ChooseBus(const std::string& transport,
                                  const std::function<std::unique_ptr<HidBus>()>& usbBus);

}  // namespace tarvex::platform
