#pragma once

#include <memory>
#include <string>

#include "platform/hid_bus.h"

namespace tarvex::platform {

// A device served by tarvex-sim at "HOST:PORT".
std::unique_ptr<HidBus> MakeTcpBus(const std::string& hostPort);

}  // namespace tarvex::platform
