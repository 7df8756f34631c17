/*
 * Gives a bus that enumerates successfully yet visits no interface and opens nothing, keeping a
 * reason string that AbsentReason returns so the failed open can report why.
 */
#include "platform/absent_bus.h"

#include <utility>

#include "platform/tcp/tcp_bus.h"

namespace tarvex::platform {
namespace {

class AbsentBus final : public HidBus {
 public:
  explicit AbsentBus(std::string reason) : reason_(std::move(reason)) {}

  bool Enumerate(const InterfaceVisitor&, uint32_t&) override { return true; }

  std::unique_ptr<HidDevice> Open(const std::string&, OpenFailure&) override { return nullptr; }

  std::string AbsentReason() const override { return reason_; }

 private:
  std::string reason_;
};

}  // namespace

std::unique_ptr<HidBus> MakeAbsentBus(std::string reason) {
  return std::make_unique<AbsentBus>(std::move(reason));
}

std::unique_ptr<HidBus> MakeTcpOrAbsentBus(const std::string& hostPort) {
  if (std::unique_ptr<HidBus> bus = MakeTcpBus(hostPort)) return bus;
  // When no TCP bus can be made from the address, the fallback carries the text TcpAddressProblem
  // gives for it.
  return MakeAbsentBus(TcpAddressProblem(hostPort));
}

}  // namespace tarvex::platform
