// The virtual vehicle presented as a HID bus with one device, so that the library drives it
// through the same discovery, reports and records as the real device.
#pragma once

#include <memory>

#include "platform/hid_bus.h"
#include "platform/platform.h"

namespace tarvex::sim {
class VirtualVehicle;
}

namespace tarvex::compose {

using platform::HidBus;
using platform::Platform;

// The in-process virtual vehicle as a HID bus with one device: a vehicle of its own driving the
// drive cycle from now on the platform's clock, with the platform's crypto. The cycle is the
// scenario file named by the INI's "HID" "Scenario" (a relative path is taken beside the
// module), or the default one without the key. When the named scenario cannot be read, a bus
// on which nothing is found, whose reason names the file and the loader's message.
std::unique_ptr<HidBus> MakeVirtualBus(Platform& platform);

// The same over a given vehicle, which keeps its state across opens (tests, tools). Reads wait
// on the vehicle's clock.
std::unique_ptr<HidBus> MakeVirtualBus(std::shared_ptr<sim::VirtualVehicle> vehicle);

}  // namespace tarvex::compose
