#pragma once

#include <memory>

#include "platform/hid_bus.h"

namespace tarvex::sim {
class VirtualVehicle;
}

namespace tarvex::platform {

// The in-process virtual vehicle as a HID bus with one device: a vehicle of its own, with the
// default model, on the default platform's clock and crypto.
std::unique_ptr<HidBus> MakeVirtualBus();

// The same over a given vehicle, which keeps its state across opens (tests, tools). Reads wait
// on the vehicle's clock.
std::unique_ptr<HidBus> MakeVirtualBus(std::shared_ptr<sim::VirtualVehicle> vehicle);

}  // namespace tarvex::platform
