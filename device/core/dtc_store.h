// The trouble codes of the vehicle and their lifecycle, in whole seconds of the drive cycle: a
// fault appears (pending), is confirmed after its pending time (the MIL on for codes that request
// it, a permanent code, the freeze frame of its ECU taken), and heals (no longer pending, MIL
// off, the permanent code erased). A clear forgets confirmed and pending codes and the freeze
// frame and restarts the counters since the clear; a permanent code stays while its fault is
// present, and a fault still present is found again.
//
// The codes follow the time given to Advance alone, so the same scenario and the same times
// give the same codes, however often a tester asks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/core/diagnostic_setup.h"
#include "device/core/drive_cycle_model.h"
#include "device/core/freeze_frame.h"

namespace tarvex::device {

// ISO 14229 DTC status bits.
namespace dtc_status {
inline constexpr uint8_t kTestFailed = 0x01;
inline constexpr uint8_t kFailedThisCycle = 0x02;
inline constexpr uint8_t kPending = 0x04;
inline constexpr uint8_t kConfirmed = 0x08;
inline constexpr uint8_t kNotCompletedSinceClear = 0x10;
inline constexpr uint8_t kFailedSinceClear = 0x20;
inline constexpr uint8_t kNotCompletedThisCycle = 0x40;
inline constexpr uint8_t kWarningIndicator = 0x80;
}  // namespace dtc_status

class DtcStore {
 public:
  // Codes beyond this many in a setup are ignored.
  static constexpr size_t kMaxDtcs = 32;
  // A gap longer than this is not replayed second by second: the codes see only its end.
  static constexpr uint32_t kMaxCatchUpS = 3600;

  // `model` and `setup` are kept by reference.
  DtcStore(const DriveCycleModel& model, const DiagnosticSetup& setup);

  // Runs the lifecycle up to `nowMs`.
  void Advance(uint32_t nowMs);
  // Clears the codes of one ECU at `nowMs` (mode 04, UDS 0x14).
  void Clear(EcuIndex ecu, uint32_t nowMs);

  // The setup's codes, up to kMaxDtcs (read from the setup each time, which may be filled in
  // after the store is built).
  size_t count() const {
    if (setup_.dtcs == nullptr) return 0;
    return setup_.dtcCount < kMaxDtcs ? setup_.dtcCount : kMaxDtcs;
  }
  const DtcDefinition& definition(size_t i) const { return setup_.dtcs[i]; }
  uint8_t status(size_t i) const { return state_[i].status; }
  bool permanent(size_t i) const { return state_[i].permanent; }
  bool MilOn(EcuIndex ecu) const;
  const FreezeFrame& freezeFrame(EcuIndex ecu) const { return ecus_[Index(ecu)].freeze; }

  // The counters since the codes were last cleared, at `nowMs` (after Advance): a vehicle that
  // has not been cleared since its start reports the history it came with.
  struct SinceClear {
    double distanceKm;
    double minutes;
    uint8_t warmUps;
    bool monitorsComplete;
    double milDistanceKm;
    double milMinutes;
  };
  SinceClear Counters(EcuIndex ecu, uint32_t nowMs) const;

 private:
  struct CodeState {
    uint8_t status = dtc_status::kNotCompletedSinceClear | dtc_status::kNotCompletedThisCycle;
    bool permanent = false;
    bool present = false;
    uint32_t failedAtS = 0;
  };
  struct EcuState {
    FreezeFrame freeze;
    bool cleared = false;
    uint32_t clearedAtMs = 0;
    double clearedKm = 0;
    double clearedCoolantC = 0;
    double milKm = 0;
    uint32_t milS = 0;
  };

  static size_t Index(EcuIndex ecu) {
    return static_cast<size_t>(ecu) < kEcuCount ? static_cast<size_t>(ecu) : 0;
  }
  bool Present(const DtcDefinition& dtc, uint32_t seconds, const VehicleState& state) const;
  void Step(uint32_t seconds);

  const DriveCycleModel& model_;
  const DiagnosticSetup& setup_;
  CodeState state_[kMaxDtcs];
  EcuState ecus_[kEcuCount];
  uint32_t nextStepS_ = 0;
  double lastKm_ = 0;
};

}  // namespace tarvex::device
