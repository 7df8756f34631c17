// The HID bus of a device served over TCP by tarvex-sim ("HID" "Transport" = tcp:HOST:PORT).
// The framing is in wire/frames.h; docs/protocol.md describes it for other device authors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/hid_bus.h"

namespace tarvex::platform {

struct TcpTimeouts {
  uint32_t connectMs = 1000;   // the connection must open within this
  uint32_t identityMs = 1000;  // and the identity frame arrive within this
};

// A device served by tarvex-sim at "HOST:PORT" (HOST an address literal or localhost; IPv6 in
// brackets). Null when the text is not of that form.
std::unique_ptr<HidBus> MakeTcpBus(const std::string& hostPort);
std::unique_ptr<HidBus> MakeTcpBus(const std::string& hostPort, const TcpTimeouts& timeouts);

// Why MakeTcpBus refuses `hostPort`, as "tcp HOSTPORT: cause"; empty when it accepts it.
std::string TcpAddressProblem(const std::string& hostPort);

}  // namespace tarvex::platform
