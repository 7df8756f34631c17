#include "device/stm32/vehicle_setup.h"

namespace tarvex::device::stm32 {

// No trouble codes, the ECUs' own identifiers, the default key rule.
const DiagnosticSetup kVehicleSetup{};

}  // namespace tarvex::device::stm32
