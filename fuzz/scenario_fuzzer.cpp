// The scenario reader on the fuzzer's text, and the living vehicle it describes: a scenario that
// reads is driven through the model at times across the tick count's wrap.
//
// Input: the scenario text.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sim/drive_cycle_model.h"
#include "sim/scenario.h"

namespace {

using tarvex::fuzz::Check;
using tarvex::sim::Scenario;

// Compares only the VIN, the fixed values, the answers, the cycle's cruise speed and idle time,
// and the two fault settings, so a refused parse is checked against these fields alone.
bool SameScenario(const Scenario& a, const Scenario& b) {
  return a.vin == b.vin && a.fixed == b.fixed && a.answers == b.answers &&
         a.cycle.cruiseKmh == b.cycle.cruiseKmh && a.cycle.idleS == b.cycle.idleS &&
         a.faults.answerDelayMs == b.faults.answerDelayMs &&
         a.faults.pidErrors == b.faults.pidErrors;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Scenario scenario;
  // Marker values set before parsing, so that a refused parse which changed either of them shows
  // up in SameScenario.
  scenario.vin = "UNCHANGED";
  scenario.fixed[tarvex::sim::Quantity::kFuelPct] = -1;
  const Scenario before = scenario;
  std::string error;
  if (!tarvex::sim::ParseScenario(text, scenario, error)) {
    // Refused as a whole, with a reason.
    Check(!error.empty());
    Check(SameScenario(scenario, before));
    return 0;
  }
  Check(size <= tarvex::sim::kMaxScenarioBytes);
  // A scenario that reads either sets a 17-character VIN or leaves the marker as it was.
  Check(scenario.vin.size() == 17 || scenario.vin == before.vin);
  for (const auto& [quantity, value] : scenario.fixed) Check(std::isfinite(value));

  // The model starts at 0xFFFFF000, 4096 ticks before the 32-bit count wraps; the times below step
  // past the wrap to 0x00000000 and then on to 0x00100000 and 0x7FFFFFFF.
  tarvex::sim::DriveCycleModel model(scenario, 0xFFFFF000u);
  Check(std::isfinite(model.CycleSeconds()) && model.CycleSeconds() >= 0);
  std::vector<uint8_t> answer;
  for (const uint32_t now : {0xFFFFF000u, 0xFFFFFFFFu, 0x00000000u, 0x00100000u, 0x7FFFFFFFu}) {
    const tarvex::sim::VehicleState state = model.StateAt(now);
    Check(std::isfinite(state.speedKmh) && std::isfinite(state.rpm) &&
          std::isfinite(state.fuelPct) && std::isfinite(state.mafGs));
    for (const uint8_t pid : tarvex::sim::DriveCycleModel::Mode1Pids()) {
      answer.clear();
      model.Answer(0x01, pid, now, answer);
      Check(answer.size() <= 0xFFF);
    }
    // The scenario's own answers are asked for at each time with no check on what comes back, so
    // only a crash fails here.
    for (const auto& [request, bytes] : scenario.answers) {
      answer.clear();
      model.Answer(request.first, request.second, now, answer);
    }
    answer.clear();
    model.Answer(0x09, 0x02, now, answer);
  }
  return 0;
}
