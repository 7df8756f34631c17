#include "sim/drive_cycle_model.h"

#include <iterator>
#include <utility>

namespace tarvex::sim {
namespace {

// Room for any raw answer a scenario line can hold (kMaxScenarioLine characters, two digits a
// byte), and any answer of the cycle itself.
constexpr size_t kMaxAnswer = kMaxScenarioLine / 2;

}  // namespace

DriveCycleModel::DriveCycleModel(Scenario scenario, uint32_t startMs)
    // A later start of the cycle is an earlier engine start (the tick difference wraps).
    : scenario_(std::move(scenario)),
      core_(scenario_.cycle, startMs - static_cast<uint32_t>(scenario_.startS * 1000.0)),
      ecus_(core_, setup_) {
  for (const auto& [quantity, value] : scenario_.fixed) core_.Hold(quantity, value);
  core_.SetVin(scenario_.vin.data(), scenario_.vin.size());
  core_.SetOverrides(this);
  for (const ScenarioDid& did : scenario_.dids) {
    dids_.push_back({did.ecu, did.did, did.data.data(), did.data.size(), did.secured, did.delayMs});
  }
  setup_.dtcs = scenario_.dtcs.data();
  setup_.dtcCount = scenario_.dtcs.size();
  setup_.dids = dids_.data();
  setup_.didCount = dids_.size();
  for (const device::KeyStep& step : scenario_.keySteps) {
    if (setup_.keyStepCount < device::kMaxKeySteps) setup_.keySteps[setup_.keyStepCount++] = step;
  }
}

const std::vector<uint8_t>& DriveCycleModel::Mode1Pids() {
  static const std::vector<uint8_t> pids(std::begin(device::DriveCycleModel::kMode1Pids),
                                         std::end(device::DriveCycleModel::kMode1Pids));
  return pids;
}

bool DriveCycleModel::Find(uint8_t mode, uint8_t pid, const uint8_t*& data, size_t& length) const {
  const auto it = scenario_.answers.find({mode, pid});
  if (it == scenario_.answers.end()) return false;
  data = it->second.data();
  length = it->second.size();
  return true;
}

bool DriveCycleModel::Answer(uint8_t mode, uint8_t pid, uint32_t nowMs,
                             std::vector<uint8_t>& data) {
  // Room on the stack, so that callers on several threads do not share it.
  uint8_t room[kMaxAnswer];
  size_t length = 0;
  const std::lock_guard<std::mutex> lock(mutex_);
  const bool answered = ecus_.Answer(mode, pid, nowMs, room, sizeof room, length);
  data.assign(room, room + length);
  return answered;
}

bool DriveCycleModel::Request(uint16_t requestId, const uint8_t* request, size_t length,
                              uint32_t nowMs, uint8_t* scratch, size_t scratchCapacity,
                              device::ResponseSink& sink) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ecus_.Request(requestId, request, length, nowMs, scratch, scratchCapacity, sink);
  return true;
}

}  // namespace tarvex::sim
