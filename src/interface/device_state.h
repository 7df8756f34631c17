// Whether the device is open, and the id it was opened as. Read by every function before it
// takes any lock, so both are atomic; the channels, filters, periodic messages and receive queues
// of the opened device have owners of their own.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarvex::interface {

struct DeviceState {
  std::atomic<bool> DeviceOpen{false};
  std::atomic<uint32_t> DeviceId{0};
};

}  // namespace tarvex::interface
