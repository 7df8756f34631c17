#include "compose/virtual_bus.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "config/settings.h"
#include "platform/absent_bus.h"
#include "sim/drive_cycle_model.h"
#include "sim/scenario.h"
#include "sim/virtual_vehicle.h"

namespace tarvex::compose {

using platform::Clock;
using platform::HidDevice;
using platform::InterfaceVisitor;
using platform::IoResult;
using platform::IoStatus;
using platform::kInputReportSize;
using platform::kOutputReportSize;
using platform::OpenFailure;
using platform::System;
using platform::TicksSince;

namespace {

// The code a vanished device reports on this platform.
#if defined(_WIN32)
constexpr uint32_t kDeviceGoneError = 1167;   // ERROR_DEVICE_NOT_CONNECTED
constexpr uint32_t kWriteTimeoutError = 997;  // ERROR_IO_PENDING, as a timed-out overlapped write
#else
constexpr uint32_t kDeviceGoneError = ENODEV;
constexpr uint32_t kWriteTimeoutError = ETIMEDOUT;
#endif

constexpr char kDevicePath[] = "virtual:vehicle";
// Waits go in steps this long, so an Interrupt() is honoured within about a millisecond and a
// manual clock advances in small, deterministic steps.
constexpr uint32_t kWaitStepMs = 1;

IoResult DeviceGone() {
  IoResult result;
  result.status = IoStatus::kFailed;
  result.refusedAtOnce = true;
  result.error = kDeviceGoneError;
  result.deviceGone = true;
  return result;
}

class VirtualHidDevice final : public HidDevice {
 public:
  VirtualHidDevice(std::shared_ptr<sim::VirtualVehicle> vehicle, Clock& clock)
      : vehicle_(std::move(vehicle)), clock_(clock) {}

  IoResult WriteReport(const uint8_t (&report)[kOutputReportSize], uint32_t) override {
    if (vehicle_->Unplugged()) return DeviceGone();
    IoResult result;
    result.status = IoStatus::kOk;
    // The vehicle's write fault: the wait ran out (whether or not the report got through).
    if (!vehicle_->AcceptOutputReport(report, sizeof report)) {
      result.status = IoStatus::kTimeout;
      result.error = kWriteTimeoutError;
    }
    return result;
  }

  IoResult ReadReport(uint8_t (&report)[kInputReportSize], uint32_t timeoutMs) override {
    const uint32_t start = clock_.NowMs();
    IoResult result;
    for (;;) {
      if (vehicle_->Unplugged()) {
        interrupted_ = false;
        return DeviceGone();
      }
      // A report that is ready is delivered even when interrupted: nothing is lost.
      if (vehicle_->TakeInputReport(report, result.got)) {
        interrupted_ = false;
        result.status = IoStatus::kOk;
        return result;
      }
      if (interrupted_.exchange(false)) break;
      const uint32_t elapsed = TicksSince(clock_.NowMs(), start);
      if (elapsed >= timeoutMs) break;
      clock_.SleepMs(kWaitStepMs);
    }
    std::memset(report, 0, sizeof report);
    result.status = IoStatus::kTimeout;
    return result;
  }

  void Interrupt() override { interrupted_ = true; }

 private:
  std::shared_ptr<sim::VirtualVehicle> vehicle_;
  Clock& clock_;
  std::atomic<bool> interrupted_{false};
};

class VirtualHidBus final : public HidBus {
 public:
  VirtualHidBus(std::shared_ptr<sim::VirtualVehicle> vehicle, Clock& clock)
      : vehicle_(std::move(vehicle)), clock_(clock) {}

  bool Enumerate(const InterfaceVisitor& visit, uint32_t&) override {
    // An unplugged device is not present.
    if (vehicle_->Unplugged()) return true;
    visit({kDevicePath, vehicle_->VendorId(), vehicle_->ProductId()});
    return true;
  }

  std::unique_ptr<HidDevice> Open(const std::string& path, OpenFailure& failure) override {
    if (path != kDevicePath || vehicle_->Unplugged()) {
      failure.atEvents = false;
      failure.error = kDeviceGoneError;
      return nullptr;
    }
    return std::make_unique<VirtualHidDevice>(vehicle_, clock_);
  }

 private:
  std::shared_ptr<sim::VirtualVehicle> vehicle_;
  Clock& clock_;
};

bool IsAbsolutePath(const std::string& path) {
  if (path.empty()) return false;
  if (path[0] == '/' || path[0] == '\\') return true;
  // A drive letter, as in C:\ or C:/.
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// The scenario the INI names, or the default one when it names none. On failure `problem` names
// the file as the INI gives it and the loader's reason with its line, short enough for a J2534
// caller's 80 characters where the name is.
bool ReadVirtualScenario(System& system, sim::Scenario& scenario, std::string& problem) {
  std::string name;
  if (!config::ReadIniValue(system, "HID", "Scenario", name)) return true;
  std::string path = name;
  problem = "scenario " + name + ": ";
  if (!IsAbsolutePath(name) && !config::ModuleSiblingPath(system, name.c_str(), path)) {
    problem += "the library's own folder is unknown; give a full path";
    return false;
  }
  if (!system.FileExists(path)) {
    // Where a relative name was looked for, so that a user sees which folder was meant.
    problem += "no such file";
    if (path != name) problem += " (" + path + ")";
    return false;
  }
  std::string error;
  if (!sim::LoadScenarioFile(path, scenario, error)) {
    problem += error;
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<HidBus> MakeVirtualBus(std::shared_ptr<sim::VirtualVehicle> vehicle) {
  if (!vehicle) return nullptr;
  Clock& clock = vehicle->clock();
  return std::make_unique<VirtualHidBus>(std::move(vehicle), clock);
}

std::unique_ptr<HidBus> MakeVirtualBus(Platform& platform) {
  sim::Scenario scenario;
  std::string problem;
  if (!ReadVirtualScenario(platform.system, scenario, problem)) {
    return platform::MakeAbsentBus(std::move(problem));
  }
  auto vehicle = std::make_shared<sim::VirtualVehicle>(platform.crypto, platform.clock);
  vehicle->SetModel(
      std::make_shared<sim::DriveCycleModel>(std::move(scenario), platform.clock.NowMs()));
  return MakeVirtualBus(std::move(vehicle));
}

}  // namespace tarvex::compose
