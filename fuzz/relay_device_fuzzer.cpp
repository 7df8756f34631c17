// The value of tarvex-sim's --relay, as a user types it: a TCP address or a serial port with a
// baud rate. Whatever the text, the result is either a usable device (a port of 1 to 65535, or
// a path and a rate the serial port takes) or one printable line that quotes little of it.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "relay_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarvex::fuzz::Check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tarvex::sim::RelayDevice device;
  std::string problem;
  if (tarvex::sim::ParseRelayDevice(text, device, problem)) {
    Check(problem.empty());
    if (device.serialPath.empty()) {
      Check(device.port != 0 && !device.host.empty());
    } else {
      Check(tarvex::sim::IsSupportedBaud(device.baud));
      Check(device.serialPath.size() < size);
    }
    return 0;
  }
  Check(!problem.empty() && problem.size() < 200);
  for (const char c : problem) Check(c >= 0x20 && c < 0x7F);
  return 0;
}
