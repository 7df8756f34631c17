#include "support/hidraw_device_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <utility>

namespace tarvex::testing {
namespace {

// How long the thread waits for host output before it looks for answers that became ready.
constexpr int kServeStepMs = 2;

}  // namespace

HidrawDeviceServer::HidrawDeviceServer(StandInNode& node,
                                       std::shared_ptr<sim::VirtualVehicle> vehicle)
    : fd_(node.DeviceFd()), vehicle_(std::move(vehicle)), thread_([this] { Serve(); }) {}

void HidrawDeviceServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void HidrawDeviceServer::Serve() {
  uint8_t input[platform::kInputReportSize];
  size_t inputSize = 0;
  bool holding = false;  // an input report the host's full queue has not taken yet
  while (!stop_) {
    pollfd entry{fd_, static_cast<short>(POLLIN | (holding ? POLLOUT : 0)), 0};
    if (poll(&entry, 1, kServeStepMs) < 0) continue;
    if ((entry.revents & POLLIN) != 0) {
      uint8_t output[2 * platform::kOutputReportSize];
      const ssize_t got = recv(fd_, output, sizeof output, MSG_DONTWAIT);
      if (got > 0) vehicle_->AcceptOutputReport(output, static_cast<size_t>(got));
    }
    for (;;) {
      if (!holding && !vehicle_->TakeInputReport(input, inputSize)) break;
      holding = true;
      if (send(fd_, input, inputSize, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
      holding = false;
    }
  }
}

}  // namespace tarvex::testing
