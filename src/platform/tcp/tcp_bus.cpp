#include "platform/tcp/tcp_bus.h"

namespace tarvex::platform {

std::unique_ptr<HidBus> MakeTcpBus(const std::string&) { return nullptr; }  // not yet written

}  // namespace tarvex::platform
