// The device core's drive cycle as a host model, set up from a scenario (docs/scenario.md): its
// cycle, held values and VIN, with the scenario's raw answers in place of the vehicle's own, and
// its trouble codes, data identifiers and key rule on the engine and transmission ECUs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "device/core/diagnostic_setup.h"
#include "device/core/drive_cycle_model.h"
#include "device/core/ecu_set.h"
#include "sim/scenario.h"
#include "sim/vehicle_model.h"

namespace tarvex::sim {

using DrivePhase = device::DrivePhase;
using VehicleState = device::VehicleState;

class DriveCycleModel final : public VehicleModel, private device::AnswerOverrides {
 public:
  static constexpr int kGears = device::DriveCycleModel::kGears;

  DriveCycleModel(Scenario scenario, uint32_t startMs);

  // Thread-safe: the ECUs keep state (codes, sessions) that each request may change.
  bool Answer(uint8_t mode, uint8_t pid, uint32_t nowMs, std::vector<uint8_t>& data) override;
  bool Request(uint16_t requestId, const uint8_t* request, size_t length, uint32_t nowMs,
               uint8_t* scratch, size_t scratchCapacity, device::ResponseSink& sink) override;

  VehicleState StateAt(uint32_t nowMs) const { return core_.StateAt(nowMs); }
  double CycleSeconds() const { return core_.CycleSeconds(); }

  static int GearFor(double speedKmh) { return device::DriveCycleModel::GearFor(speedKmh); }
  static double RpmPerKmh(int gear) { return device::DriveCycleModel::RpmPerKmh(gear); }

  // The mode 1 PIDs answered with values (not counting the PID-support requests).
  static const std::vector<uint8_t>& Mode1Pids();

 private:
  bool Find(uint8_t mode, uint8_t pid, const uint8_t*& data, size_t& length) const override;

  Scenario scenario_;
  device::DriveCycleModel core_;
  std::vector<device::DidDefinition> dids_;
  device::DiagnosticSetup setup_;
  std::mutex mutex_;
  device::EcuSet ecus_;
};

}  // namespace tarvex::sim
