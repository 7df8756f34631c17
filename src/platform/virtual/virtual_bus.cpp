#include "platform/virtual/virtual_bus.h"

namespace tarvex::platform {

std::unique_ptr<HidBus> MakeVirtualBus() { return nullptr; }  // not yet written

}  // namespace tarvex::platform
