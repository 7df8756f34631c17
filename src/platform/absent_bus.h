// A bus on which no device can ever be found, for a transport that cannot be used as written;
// it carries the reason so that the open that fails can name it.
#pragma once

#include <memory>
#include <string>

#include "platform/hid_bus.h"

namespace tarvex::platform {

std::unique_ptr<HidBus> MakeAbsentBus(std::string reason);

// The bus for a "tcp:" transport: the TCP bus, or an absent one that says what is wrong with the
// address.
std::unique_ptr<HidBus> MakeTcpOrAbsentBus(const std::string& hostPort);

}  // namespace tarvex::platform
