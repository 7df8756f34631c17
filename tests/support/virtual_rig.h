// A Library on the virtual vehicle, with a manual clock, a temporary module directory for the
// INI file and the log, and the host's crypto (OpenSSL, or CNG in the Windows build). Every
// transport value reaches the one vehicle, which keeps its state (and its fault switches) across
// opens.
#pragma once

#include <cstdint>
#include <memory>

#include "interface/library.h"
#include "platform/manual_clock.h"
#include "sim/virtual_vehicle.h"
#include "support/fake_system.h"
#include "support/host_crypto.h"

namespace tarvex::testing {

class VirtualRig {
 public:
  explicit VirtualRig(uint32_t startMs = 1000);
  VirtualRig(const VirtualRig&) = delete;
  VirtualRig& operator=(const VirtualRig&) = delete;

  platform::ManualClock clock;
  FakeSystem system;
  HostCrypto crypto;
  std::shared_ptr<sim::VirtualVehicle> vehicle;
  platform::Platform platform;
  Library library;
};

}  // namespace tarvex::testing
