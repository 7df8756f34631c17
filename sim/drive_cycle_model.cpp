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
    : scenario_(std::move(scenario)), core_(scenario_.cycle, startMs) {
  for (const auto& [quantity, value] : scenario_.fixed) core_.Hold(quantity, value);
  core_.SetVin(scenario_.vin.data(), scenario_.vin.size());
  core_.SetOverrides(this);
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
  const bool answered = core_.Answer(mode, pid, nowMs, room, sizeof room, length);
  data.assign(room, room + length);
  return answered;
}

}  // namespace tarvex::sim
