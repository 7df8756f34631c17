// The library answers PID-support requests from its own bitmaps; the vehicle behind it must then
// answer every PID those bitmaps mark, or a scanner that trusts them reads blank values.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/builtin_replies.h"
#include "sim/drive_cycle_model.h"

namespace tarvex::sim {
namespace {

// The PIDs the library's bitmaps mark, the bitmap PIDs themselves left out.
std::vector<uint8_t> MarkedPids() {
  std::vector<uint8_t> pids;
  for (int base = 0; base <= 0xE0; base += 0x20) {
    const uint8_t* reply = engine::LookupGoldenReply(1, static_cast<uint8_t>(base));
    if (reply == nullptr) continue;
    for (int i = 1; i <= 32; ++i) {
      const uint8_t byte = reply[2 + (i - 1) / 8];
      if ((byte & (0x80 >> ((i - 1) % 8))) != 0 && i != 32) {
        pids.push_back(static_cast<uint8_t>(base + i));
      }
    }
  }
  return pids;
}

TEST(SupportedPids, EveryPidTheLibraryMarksIsAnsweredWithItsLengthThroughTheCycle) {
  // Data bytes of each PID's J1979 answer.
  const std::map<uint8_t, size_t> lengths = {
      {0x01, 4}, {0x03, 2}, {0x04, 1}, {0x05, 1}, {0x06, 1}, {0x07, 1}, {0x0C, 2}, {0x0D, 1},
      {0x0E, 1}, {0x0F, 1}, {0x10, 2}, {0x11, 1}, {0x13, 1}, {0x15, 2}, {0x1C, 1}, {0x1F, 2},
      {0x21, 2}, {0x24, 4}, {0x2E, 1}, {0x30, 1}, {0x31, 2}, {0x33, 1}, {0x34, 4}, {0x3C, 2},
      {0x3E, 2}, {0x41, 4}, {0x42, 2}, {0x43, 2}, {0x44, 2}, {0x45, 1}, {0x46, 1}, {0x47, 1},
      {0x4C, 1}, {0x4D, 2}, {0x4E, 2}, {0x51, 1}, {0x53, 2}, {0x54, 2}, {0x55, 2}, {0x56, 2},
      {0x62, 1}, {0x63, 2}, {0x69, 7}, {0x87, 5}, {0x8E, 1}, {0x9D, 4}, {0x9E, 2}, {0xA6, 4}};
  const std::vector<uint8_t> marked = MarkedPids();
  ASSERT_FALSE(marked.empty());
  Scenario scenario;
  DriveCycleModel model(scenario, 0);
  const uint32_t cycleMs = static_cast<uint32_t>(model.CycleSeconds() * 1000);
  for (const uint8_t pid : marked) {
    const auto length = lengths.find(pid);
    ASSERT_NE(length, lengths.end()) << "no length known for marked PID " << int{pid};
    for (uint32_t at = 0; at <= cycleMs; at += 2500) {
      std::vector<uint8_t> data;
      EXPECT_TRUE(model.Answer(1, pid, at, data)) << "PID " << int{pid} << " at " << at;
      EXPECT_EQ(data.size(), length->second) << "PID " << int{pid} << " at " << at;
    }
  }
}

TEST(SupportedPids, NewlyAnsweredValuesArePlausibleAndFollowTheDrive) {
  Scenario scenario;
  DriveCycleModel model(scenario, 0);
  const auto at = [&](uint8_t pid, double seconds) {
    std::vector<uint8_t> data;
    model.Answer(1, pid, static_cast<uint32_t>(seconds * 1000), data);
    return data;
  };
  const double cruise = scenario.cycle.idleS +
                        scenario.cycle.cruiseKmh / scenario.cycle.accelKmhPerS +
                        scenario.cycle.cruiseS / 2;
  // Torque: more pulling away than at idle, within -125..130 %.
  EXPECT_GT(at(0x62, scenario.cycle.idleS + 2)[0], at(0x62, 1)[0]);
  EXPECT_GT(at(0x62, 1)[0], 125);
  // Manifold pressure by 0x87 agrees with 0x0B's reading of the same state (1/32 kPa).
  const std::vector<uint8_t> map = at(0x87, cruise);
  std::vector<uint8_t> state;
  const VehicleState s = model.StateAt(static_cast<uint32_t>(cruise * 1000));
  EXPECT_NEAR((map[1] * 256 + map[2]) / 32.0, s.mapKpa, 0.1);
  // Fuel and exhaust flow grow with the air flow; the odometer grows with distance.
  const std::vector<uint8_t> idleFuel = at(0x9D, 1);
  const std::vector<uint8_t> cruiseFuel = at(0x9D, cruise);
  EXPECT_GT(cruiseFuel[0] * 256 + cruiseFuel[1], idleFuel[0] * 256 + idleFuel[1]);
  EXPECT_GT(at(0x9E, cruise)[1] + 256 * at(0x9E, cruise)[0], at(0x9E, 1)[1] + 256 * at(0x9E, 1)[0]);
  const auto odometer = [&](double seconds) {
    const std::vector<uint8_t> d = at(0xA6, seconds);
    return (uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
  };
  EXPECT_GT(odometer(cruise), odometer(1));
}

}  // namespace
}  // namespace tarvex::sim
