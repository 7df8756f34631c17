#include "compose/shipped_platform.h"

#include "compose/virtual_bus.h"
#include "platform/bus_choice.h"

namespace tarvex::compose {

platform::Platform& ShippedPlatform() {
  // Never destroyed, for the same reason as the process-wide Library.
  static platform::Platform* const shipped = [] {
    platform::Platform& os = platform::DefaultPlatform();
    auto* built = new platform::Platform{os.clock, os.system, os.crypto, nullptr};
    built->buses = [built, &os](const std::string& transport) {
      if (platform::EqualsIgnoringCase(transport, "virtual")) return MakeVirtualBus(*built);
      return os.buses(transport);
    };
    return built;
  }();
  return *shipped;
}

}  // namespace tarvex::compose
