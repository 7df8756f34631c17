// What the device answers to OBD-II requests. The command interpreter asks the model for the data
// of a mode and PID and formats the answer text itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::device {

class VehicleModel {
 public:
  // Writes the answer bytes after the positive-response pair (mode + 0x40, pid) at time `nowMs`
  // into `data`, at most `capacity` of them, and their count into `length`; for mode 9 PID 2
  // the count byte 01 and the 17 VIN characters. False when the vehicle does not support the
  // request (the device then answers "NO DATA").
  virtual bool Answer(uint8_t mode, uint8_t pid, uint32_t nowMs, uint8_t* data, size_t capacity,
                      size_t& length) = 0;

  // A line the device answers instead of any data ("CAN ERROR", ...), or null for none.
  virtual const char* ErrorText(uint8_t /*mode*/, uint8_t /*pid*/) { return nullptr; }

 protected:
  // Not deleted through this interface: a device holds its model for good.
  ~VehicleModel() = default;
};

}  // namespace tarvex::device
