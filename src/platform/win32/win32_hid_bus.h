#pragma once

#include <memory>

#include "platform/hid_bus.h"

namespace tarvex::platform {

// The present HID interfaces through SetupAPI and hid.dll; reports through overlapped
// ReadFile/WriteFile on the device file with one event each, and a third event that cuts a
// pending read short.
std::unique_ptr<HidBus> MakeWin32HidBus();

}  // namespace tarvex::platform
