// The vehicle's state at the moment an ECU first confirmed a trouble code, as mode 02 reads it.
#pragma once

#include <cstdint>

#include "device/core/drive_cycle_model.h"

namespace tarvex::device {

struct FreezeFrame {
  bool stored = false;
  uint16_t code = 0;  // the code that caused it (mode 02 PID 02)
  VehicleState state;
};

}  // namespace tarvex::device
