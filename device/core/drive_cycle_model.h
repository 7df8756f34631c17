// The living vehicle: a repeatable drive cycle (idle, pull away through the gears, cruise,
// brake to a stop, again) from which every answered value follows. The state is a function of
// the time since the model's start alone, so the same parameters and the same times give the
// same answers, and Answer may run on any thread once the model is set up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/core/vehicle_model.h"

namespace tarvex::device {

enum class DrivePhase { kIdle, kAccelerate, kCruise, kBrake };

// The quantities of the model that a value can be held fixed for.
enum class Quantity {
  kSpeedKmh,
  kEngineRpm,
  kThrottlePct,
  kLoadPct,
  kCoolantC,
  kIntakeC,
  kAmbientC,
  kOilC,
  kMafGs,
  kMapKpa,
  kFuelPct,
  kModuleV,
  kRunTimeS,
};
inline constexpr size_t kQuantityCount = 13;

struct DriveCycleParams {
  double idleS = 10;        // standing at idle before pulling away
  double accelKmhPerS = 8;  // pulling away through the gears
  double cruiseKmh = 80;
  double cruiseS = 30;
  double brakeKmhPerS = 10;  // braking to a stop, then the cycle repeats
  double idleRpm = 780;
  double ambientC = 18;
  double coolantStartC = 18;  // a cold start: the engine warms up from here
  double fuelStartPct = 72;
  double fuelUsePctPerHour = 6;
  double displacementL = 2.0;
};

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

// Raw answers that take the place of the vehicle's own for some modes and PIDs.
class AnswerOverrides {
 public:
  // True when (mode, pid) has a raw answer: its bytes, or none for "not supported".
  virtual bool Find(uint8_t mode, uint8_t pid, const uint8_t*& data, size_t& length) const = 0;

 protected:
  ~AnswerOverrides() = default;
};

class DriveCycleModel final : public VehicleModel {
 public:
  static constexpr int kGears = 6;
  static constexpr char kDefaultVin[] = "TVXSM00A0RN003965";
  // Mode 9: calibration id (16 characters, zero padded), its verification number, ECU name.
  static constexpr char kCalibrationId[] = "TVXE1042CAL00017";
  static constexpr uint32_t kCalibrationCvn = 0x5A17C3E9;
  static constexpr char kEcuName[] = "ECM\0-EngineControl";
  static constexpr size_t kVinLength = 17;

  DriveCycleModel(const DriveCycleParams& cycle, uint32_t startMs);

  // Holds a quantity at `value` whatever the cycle does.
  void Hold(Quantity quantity, double value);
  // The 17 characters of the VIN, kept by copy (spaces for any missing).
  void SetVin(const char* vin, size_t length);
  // Kept by pointer; null for none.
  void SetOverrides(const AnswerOverrides* overrides) { overrides_ = overrides; }

  bool Answer(uint8_t mode, uint8_t pid, uint32_t nowMs, uint8_t* data, size_t capacity,
              size_t& length) override;

  VehicleState StateAt(uint32_t nowMs) const;
  double CycleSeconds() const;
  uint32_t startMs() const { return startMs_; }
  // The kVinLength characters of the VIN (not terminated).
  const char* vin() const { return vin_; }
  // The value of one quantity in a state.
  static double Value(const VehicleState& state, Quantity quantity);
  // The mode 1 data bytes of `pid` for a given state (a freeze frame's); false for a PID the
  // model does not answer with a value.
  bool EncodeValue(uint8_t pid, const VehicleState& state, uint8_t* data, size_t capacity,
                   size_t& length) const;
  // True when the scenario's raw answers decide (mode, pid).
  bool Overridden(uint8_t mode, uint8_t pid) const;

  // The gear for a speed (the same thresholds up and down), and the engine speed per km/h in
  // a gear: engine speed is max(idle, speed * RpmPerKmh(gear)) while no value is held fixed.
  static int GearFor(double speedKmh);
  static double RpmPerKmh(int gear);

  // The mode 1 PIDs answered with values (not counting the PID-support requests), ascending.
  static constexpr uint8_t kMode1Pids[] = {
      0x01, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11,
      0x13, 0x15, 0x1C, 0x1F, 0x21, 0x24, 0x2E, 0x2F, 0x30, 0x31, 0x33, 0x34, 0x3C,
      0x3E, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x4C, 0x4D, 0x4E, 0x51, 0x53,
      0x54, 0x55, 0x56, 0x5C, 0x62, 0x63, 0x69, 0x87, 0x8E, 0x9D, 0x9E, 0xA6};

 private:
  class Writer;  // the answer bytes being written

  VehicleState CycleState(double seconds) const;
  bool EncodeMode1(uint8_t pid, const VehicleState& state, Writer& out) const;
  bool Supported(uint8_t mode, uint8_t pid) const;

  DriveCycleParams cycle_;
  uint32_t startMs_;
  bool held_[kQuantityCount] = {};
  double heldValue_[kQuantityCount] = {};
  char vin_[kVinLength] = {};
  const AnswerOverrides* overrides_ = nullptr;
};

}  // namespace tarvex::device
