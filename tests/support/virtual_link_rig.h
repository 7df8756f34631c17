// A HidLink on the virtual vehicle with everything the link is handed (settings, log, last-error
// text, I/O gate), and no Library: what the link's tests drive. The clock is manual, the module
// folder a temporary one, the crypto the host's.
#pragma once

#include <cstdint>
#include <memory>

#include "config/last_error.h"
#include "config/settings.h"
#include "config/trace_log.h"
#include "link/device_io_gate.h"
#include "link/hid_link.h"
#include "platform/manual_clock.h"
#include "platform/platform.h"
#include "sim/virtual_vehicle.h"
#include "support/fake_system.h"
#include "support/host_crypto.h"

namespace tarvex::testing {

// The services a HidLink is built with, on a given platform.
struct LinkStack {
  explicit LinkStack(platform::Platform& platform)
      : log(platform.clock, platform.system),
        link(link::LinkServices{platform.clock, platform.crypto, platform.buses, settings, log,
                                lastError, gate}) {}
  ~LinkStack() { link.CloseHidLink(); }
  LinkStack(const LinkStack&) = delete;
  LinkStack& operator=(const LinkStack&) = delete;

  config::Settings settings;
  config::TraceLog log;
  config::LastError lastError;
  link::DeviceIoGate gate;
  link::HidLink link;
};

class VirtualLinkRig {
 public:
  explicit VirtualLinkRig(uint32_t startMs = 1000);
  VirtualLinkRig(const VirtualLinkRig&) = delete;
  VirtualLinkRig& operator=(const VirtualLinkRig&) = delete;

  platform::ManualClock clock;
  FakeSystem system;
  HostCrypto crypto;
  std::shared_ptr<sim::VirtualVehicle> vehicle;
  platform::Platform platform;
  LinkStack stack;
};

}  // namespace tarvex::testing
