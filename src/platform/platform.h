// What a Library is built on: one object per OS service, chosen at build time (tests build their
// own on fakes).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/hid_bus.h"
#include "platform/system.h"

namespace tarvex::platform {

// Builds the HID bus for the INI "Transport" value: "" or "usb" (the real device), "virtual"
// (the in-process virtual vehicle, where the composition offers it) or "tcp:HOST:PORT". A value
// it does not know gives a bus on which nothing is found, carrying the reason.
using BusFactory = std::function<std::unique_ptr<HidBus>(const std::string& transport)>;

struct Platform {
  Clock& clock;
  System& system;
  Crypto& crypto;
  BusFactory buses;
};

// The backends of the operating system the library was built for, with the real device and TCP
// transports. The shipped library adds the virtual vehicle on top (compose/shipped_platform.h).
Platform& DefaultPlatform();

}  // namespace tarvex::platform
