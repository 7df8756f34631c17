#include "support/virtual_link_rig.h"

#include "compose/virtual_bus.h"

namespace tarvex::testing {

VirtualLinkRig::VirtualLinkRig(uint32_t startMs)
    : clock(startMs),
      vehicle(std::make_shared<sim::VirtualVehicle>(crypto, clock)),
      platform{clock, system, crypto,
               [this](const std::string&) { return compose::MakeVirtualBus(vehicle); }},
      stack(platform) {}

}  // namespace tarvex::testing
