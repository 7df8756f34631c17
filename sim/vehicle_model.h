// What the virtual vehicle answers to OBD-II requests, as a host program states it: any model a
// test or a tool plugs in. The device core asks it through a CoreModel.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvex::sim {

class VehicleModel {
 public:
  virtual ~VehicleModel() = default;

  // The answer bytes after the positive-response pair (mode + 0x40, pid) at time `nowMs`; for
  // mode 9 PID 2 the count byte 01 and the 17 VIN characters. False when the vehicle does not
  // support the request (the device then answers "NO DATA").
  virtual bool Answer(uint8_t mode, uint8_t pid, uint32_t nowMs, std::vector<uint8_t>& data) = 0;
};

}  // namespace tarvex::sim
