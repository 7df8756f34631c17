// What the virtual vehicle answers to OBD-II requests, as a host program states it: any model a
// test or a tool plugs in. The device core asks it through a CoreModel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/core/vehicle_model.h"

namespace tarvex::sim {

class VehicleModel {
 public:
  virtual ~VehicleModel() = default;

  // The answer bytes after the positive-response pair (mode + 0x40, pid) at time `nowMs`; for
  // mode 9 PID 2 the count byte 01 and the 17 VIN characters. False when the vehicle does not
  // support the request (the device then answers "NO DATA").
  virtual bool Answer(uint8_t mode, uint8_t pid, uint32_t nowMs, std::vector<uint8_t>& data) = 0;

  // A whole request to the ECUs that `requestId` reaches, as the device core's model takes it
  // (device::VehicleModel::Request). False leaves it to Answer: a mode and PID to the engine.
  virtual bool Request(uint16_t /*requestId*/, const uint8_t* /*request*/, size_t /*length*/,
                       uint32_t /*nowMs*/, uint8_t* /*scratch*/, size_t /*scratchCapacity*/,
                       device::ResponseSink& /*sink*/) {
    return false;
  }
};

}  // namespace tarvex::sim
