#include "platform/posix/hidraw_bus.h"

namespace tarvex::platform {

std::unique_ptr<HidBus> MakeHidrawBus() { return nullptr; }  // not yet written

}  // namespace tarvex::platform
