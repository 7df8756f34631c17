// The OBD-II services of one ECU (SAE J1979 on ISO 15765-4): current data (mode 01), the freeze
// frame (02), confirmed, pending and permanent codes (03, 07, 0A), clearing them (04) and the
// vehicle information (09). The engine takes its values from the drive cycle; the
// transmission reports its codes, its own identification and the status PID.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/core/diagnostic_setup.h"
#include "device/core/drive_cycle_model.h"
#include "device/core/dtc_store.h"

namespace tarvex::device {

struct ObdEcu {
  DriveCycleModel& model;
  DtcStore& dtcs;
  EcuIndex ecu;
};

// The positive response to `request` in `out` (at most `capacity` bytes) and its length; 0 when
// the ECU does not answer (an unsupported service or PID, a malformed request).
size_t ObdRespond(const ObdEcu& ecu, const uint8_t* request, size_t length, uint32_t nowMs,
                  uint8_t* out, size_t capacity);

// True for the service ids of J1979 (modes 01 to 0A).
inline bool IsObdService(uint8_t sid) {
  return sid >= 0x01 && sid <= 0x0A;
}

}  // namespace tarvex::device
