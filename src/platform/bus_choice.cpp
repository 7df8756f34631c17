/*
 * Picks a bus by comparing the Transport value without case against usb and a tcp: prefix, falling
 * back to an absent bus that names the value.
 */
#include "platform/bus_choice.h"

#include "platform/absent_bus.h"

namespace tarvex::platform {
namespace {

char LowerAscii(char c) {
  // Only A to Z are folded, so any other byte must match exactly.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr std::string_view kTcpPrefix = "tcp:";

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::unique_ptr<HidBus> ChooseBus(const std::string& transport,
                                  const std::function<std::unique_ptr<HidBus>()>& usbBus) {
  if (transport.empty() || EqualsIgnoringCase(transport, "usb")) return usbBus();
  // substr clamps short values, so "tcp" fails the size check, while "TCP:" alone passes an empty
  // host and port on.
  if (EqualsIgnoringCase(std::string_view(transport).substr(0, kTcpPrefix.size()), kTcpPrefix)) {
    return MakeTcpOrAbsentBus(transport.substr(kTcpPrefix.size()));
  }
  return MakeAbsentBus("unknown Transport '" + transport + "'");
}

}  // namespace tarvex::platform
