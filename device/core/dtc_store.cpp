#include "device/core/dtc_store.h"

namespace tarvex::device {
namespace {

// Without a clear since the start, the counters carry the vehicle's history.
constexpr double kHistoryKm = 1234;
constexpr double kHistoryMinutes = 600;
constexpr uint8_t kHistoryWarmUps = 12;
// A warm-up: the coolant rises by 22 degC from the start and reaches 70 degC.
constexpr double kWarmUpRiseC = 22;
constexpr double kWarmUpC = 70;
// The non-continuous monitors run again this long after a clear.
constexpr uint32_t kMonitorsRunMs = 600000;
// A fault still present after a clear is tested again no sooner than this: the codes are stepped
// on whole seconds, and a clear late in one must not be undone a few milliseconds later.
constexpr uint32_t kRetestAfterClearMs = 1000;

}  // namespace

DtcStore::DtcStore(const DriveCycleModel& model, const DiagnosticSetup& setup)
    : model_(model), setup_(setup) {}

bool DtcStore::Present(const DtcDefinition& dtc, uint32_t seconds,
                       const VehicleState& state) const {
  if (dtc.healS != 0 && seconds >= dtc.healS) return false;
  if (!dtc.onCondition) return seconds >= dtc.atS;
  const double value = DriveCycleModel::Value(state, dtc.quantity);
  return dtc.below ? value < dtc.limit : value > dtc.limit;
}

void DtcStore::Advance(uint32_t nowMs) {
  if (count() == 0) return;
  const uint32_t elapsedS = static_cast<uint32_t>(nowMs - model_.startMs()) / 1000;
  if (elapsedS >= nextStepS_ && elapsedS - nextStepS_ > kMaxCatchUpS) {
    nextStepS_ = elapsedS - kMaxCatchUpS;
    lastKm_ = model_.StateAt(model_.startMs() + nextStepS_ * 1000).distanceKm;
  }
  while (nextStepS_ <= elapsedS) Step(nextStepS_++);
}

void DtcStore::Step(uint32_t seconds) {
  using namespace dtc_status;
  const uint32_t stepMs = model_.startMs() + seconds * 1000;
  const VehicleState state = model_.StateAt(stepMs);
  for (size_t i = 0; i < count(); ++i) {
    const DtcDefinition& dtc = setup_.dtcs[i];
    CodeState& code = state_[i];
    EcuState& ecu = ecus_[Index(dtc.ecu)];
    if (ecu.cleared && stepMs - ecu.clearedAtMs < kRetestAfterClearMs) continue;
    code.status &= static_cast<uint8_t>(~(kNotCompletedSinceClear | kNotCompletedThisCycle));
    if (!Present(dtc, seconds, state)) {
      if (code.present) {
        // Healed: the test passes again.
        code.status &= static_cast<uint8_t>(~(kTestFailed | kPending | kWarningIndicator));
        code.permanent = false;
        code.present = false;
      }
      continue;
    }
    if (!code.present || (code.status & kTestFailed) == 0) {
      code.present = true;
      code.failedAtS = seconds;
      code.status |= kTestFailed | kFailedThisCycle | kFailedSinceClear | kPending;
    }
    if (dtc.confirms && (code.status & kConfirmed) == 0 &&
        seconds - code.failedAtS >= dtc.pendingS) {
      code.status |= kConfirmed;
      if (dtc.mil) {
        code.status |= kWarningIndicator;
        code.permanent = true;
      }
      if (!ecu.freeze.stored) ecu.freeze = {true, dtc.code, state};
    }
  }
  // The MIL's counters grow for every second it is on.
  for (size_t e = 0; e < kEcuCount; ++e) {
    if (!MilOn(static_cast<EcuIndex>(e))) continue;
    ecus_[e].milS += 1;
    if (seconds > 0 && state.distanceKm > lastKm_) ecus_[e].milKm += state.distanceKm - lastKm_;
  }
  lastKm_ = state.distanceKm;
}

bool DtcStore::MilOn(EcuIndex ecu) const {
  for (size_t i = 0; i < count(); ++i) {
    if (setup_.dtcs[i].ecu == ecu && (state_[i].status & dtc_status::kWarningIndicator) != 0) {
      return true;
    }
  }
  return false;
}

void DtcStore::Clear(EcuIndex which, uint32_t nowMs) {
  Advance(nowMs);
  const VehicleState now = model_.StateAt(nowMs);
  for (size_t i = 0; i < count(); ++i) {
    if (setup_.dtcs[i].ecu != which) continue;
    CodeState& code = state_[i];
    code.status = dtc_status::kNotCompletedSinceClear | dtc_status::kNotCompletedThisCycle;
    // A permanent code outlives the clear while its fault is there; the fault is then found
    // again at the next test.
    code.permanent = code.permanent && code.present;
  }
  EcuState& ecu = ecus_[Index(which)];
  ecu = EcuState{};
  ecu.cleared = true;
  ecu.clearedAtMs = nowMs;
  ecu.clearedKm = now.distanceKm;
  ecu.clearedCoolantC = now.coolantC;
}

DtcStore::SinceClear DtcStore::Counters(EcuIndex which, uint32_t nowMs) const {
  const EcuState& ecu = ecus_[Index(which)];
  SinceClear out{};
  out.milDistanceKm = ecu.milKm;
  out.milMinutes = ecu.milS / 60.0;
  const VehicleState now = model_.StateAt(nowMs);
  if (!ecu.cleared) {
    out.distanceKm = kHistoryKm + now.distanceKm;
    out.minutes = kHistoryMinutes + now.seconds / 60;
    out.warmUps = kHistoryWarmUps;
    out.monitorsComplete = true;
    return out;
  }
  const uint32_t sinceMs = nowMs - ecu.clearedAtMs;
  out.distanceKm = now.distanceKm - ecu.clearedKm;
  out.minutes = sinceMs / 60000.0;
  const double startC = model_.StateAt(model_.startMs()).coolantC;
  out.warmUps = ecu.clearedCoolantC < kWarmUpC && now.coolantC >= kWarmUpC &&
                        now.coolantC - startC >= kWarmUpRiseC
                    ? 1
                    : 0;
  out.monitorsComplete = sinceMs >= kMonitorsRunMs;
  return out;
}

}  // namespace tarvex::device
