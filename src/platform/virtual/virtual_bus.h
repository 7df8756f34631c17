#pragma once

#include <memory>

#include "platform/hid_bus.h"

namespace tarvex::platform {

// The in-process virtual vehicle as a HID bus with one device.
std::unique_ptr<HidBus> MakeVirtualBus();

}  // namespace tarvex::platform
