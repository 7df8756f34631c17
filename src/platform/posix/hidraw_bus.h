#pragma once

#include <memory>

#include "platform/hid_bus.h"

namespace tarvex::platform {

// Linux hidraw: /sys/class/hidraw/* with the ids from HID_ID in device/uevent.
std::unique_ptr<HidBus> MakeHidrawBus();

}  // namespace tarvex::platform
