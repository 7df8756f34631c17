#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/hid_bus.h"

namespace tarvex::platform {

// Where the hidraw backend finds its interfaces and how it reaches their device nodes. The
// defaults are the system's; tests put a tree of their own and a stand-in node (a socket that
// keeps report boundaries) in their place, and make a call fail as a vanishing device does.
struct HidrawSeam {
  // hidrawN/device/uevent, with the ids in its HID_ID line.
  std::string classDir = "/sys/class/hidraw";
  // hidrawN, the device node.
  std::string nodeDir = "/dev";
  // The calls on a node, with the contracts of open(2), read(2), write(2) and poll(2); an empty
  // one is the system's own.
  std::function<int(const std::string& path, int flags)> open;
  std::function<ssize_t(int fd, void* buffer, size_t size)> read;
  std::function<ssize_t(int fd, const void* bytes, size_t size)> write;
  std::function<int(pollfd* entries, nfds_t count, int timeoutMs)> poll;
  // Times the waits of the backend; null is the monotonic clock. It must outlive the bus and
  // every device opened on it.
  Clock* clock = nullptr;
};

// Linux hidraw: /sys/class/hidraw/* with the ids from HID_ID in device/uevent.
std::unique_ptr<HidBus> MakeHidrawBus();
std::unique_ptr<HidBus> MakeHidrawBus(HidrawSeam seam);

}  // namespace tarvex::platform
