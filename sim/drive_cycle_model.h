// The living vehicle: a repeatable drive cycle (idle, pull away through the gears, cruise,
// brake to a stop, again) from which every answered value follows. The state is a function of
// the time since the model's start alone, so the same scenario and the same times give the
// same answers, and Answer may run on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/scenario.h"
#include "sim/vehicle_model.h"

namespace tarvex::sim {

enum class DrivePhase { kIdle, kAccelerate, kCruise, kBrake };

struct VehicleState {
  double seconds = 0;  // since the model's start (the engine start)
  DrivePhase phase = DrivePhase::kIdle;
  int gear = 0;  // 0 while standing (neutral), else 1 to 6
  double speedKmh = 0;
  double rpm = 0;
  double throttlePct = 0;
  double loadPct = 0;
  double coolantC = 0;
  double intakeC = 0;
  double ambientC = 0;
  double oilC = 0;
  double mafGs = 0;
  double mapKpa = 0;
  double fuelPct = 0;
  double moduleV = 0;
  double runTimeS = 0;
  double distanceKm = 0;  // driven since the start
  double timingAdvanceDeg = 0;
  double catalystC = 0;
};

class DriveCycleModel final : public VehicleModel {
 public:
  static constexpr int kGears = 6;

  DriveCycleModel(Scenario scenario, uint32_t startMs);

  bool Answer(uint8_t mode, uint8_t pid, uint32_t nowMs, std::vector<uint8_t>& data) override;

  VehicleState StateAt(uint32_t nowMs) const;
  double CycleSeconds() const;

  // The gear for a speed (the same thresholds up and down), and the engine speed per km/h in
  // a gear: engine speed is max(idle, speed * RpmPerKmh(gear)) while no value is held fixed.
  static int GearFor(double speedKmh);
  static double RpmPerKmh(int gear);

  // The mode 1 PIDs answered with values (not counting the PID-support requests).
  static const std::vector<uint8_t>& Mode1Pids();

 private:
  VehicleState CycleState(double seconds) const;
  bool EncodeMode1(uint8_t pid, const VehicleState& state, std::vector<uint8_t>& data) const;
  bool Supported(uint8_t mode, uint8_t pid) const;

  Scenario scenario_;
  uint32_t startMs_;
};

}  // namespace tarvex::sim
