// The virtual vehicle behind the device's end of a stand-in hidraw node: every output report the
// host writes goes to the vehicle, and every input report the vehicle sends comes back as one
// message on the node, on a thread of its own.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "sim/virtual_vehicle.h"
#include "support/hidraw_stand_in.h"

namespace tarvex::testing {

class HidrawDeviceServer {
 public:
  HidrawDeviceServer(StandInNode& node, std::shared_ptr<sim::VirtualVehicle> vehicle);
  ~HidrawDeviceServer() { Stop(); }
  HidrawDeviceServer(const HidrawDeviceServer&) = delete;
  HidrawDeviceServer& operator=(const HidrawDeviceServer&) = delete;

  // Returns once the thread has ended; the node's device end is then free for the test.
  void Stop();

 private:
  void Serve();

  const int fd_;
  std::shared_ptr<sim::VirtualVehicle> vehicle_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tarvex::testing
