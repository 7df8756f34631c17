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
// (the in-process virtual vehicle) or "tcp:HOST:PORT". Null for a value it does not know.
using BusFactory = std::function<std::unique_ptr<HidBus>(const std::string& transport)>;

struct Platform {
  Clock& clock;
  System& system;
  Crypto& crypto;
  BusFactory buses;
};

// The platform of the shipped library: the backends of the operating system it was built for.
Platform& DefaultPlatform();

}  // namespace tarvex::platform
