// The diagnostics of the vehicle an image carries. The shipped image has the default vehicle
// (vehicle_setup.cpp); a test image links another definition to give the firmware trouble codes.
#pragma once

#include "device/core/diagnostic_setup.h"

namespace tarvex::device::stm32 {

extern const DiagnosticSetup kVehicleSetup;

}  // namespace tarvex::device::stm32
