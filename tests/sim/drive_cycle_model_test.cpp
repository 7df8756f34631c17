/*
 * Tests DriveCycleModel, which turns a scenario and a start tick into a vehicle state for any
 * later tick and answers OBD requests from that state or from raw answers in the scenario. The
 * tests step through a whole cycle checking ranges and the engine's tie to speed and gear. They
 * compare two models, and one model a cycle apart. They also check the J1979 encodings of fixed
 * values, match the support bitmaps to the PIDs actually answered, and check VIN and raw-answer
 * overrides.
 */
#include "sim/drive_cycle_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/manual_clock.h"

namespace tarvex::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns a refused request into an empty vector, so tests can compare answers with EXPECT_EQ and
// test support with empty().
Bytes Answer(DriveCycleModel& model, uint8_t mode, uint8_t pid, uint32_t nowMs) {
  Bytes data;
  if (!model.Answer(mode, pid, nowMs, data)) return {};
  return data;
}

TEST(DriveCycleModel, WholeCycleStaysInRangeAndEngineFollowsSpeedAndGear) {
  Scenario scenario;
  scenario.cycle.cruiseKmh = 110;  // through all six gears
  scenario.cycle.coolantStartC = 5;
  scenario.cycle.ambientC = 5;
  // A start just before the tick count wraps: the model's time must not notice.
  platform::ManualClock clock(0xFFFFF000u);
  DriveCycleModel model(scenario, clock.NowMs());
  const double cycle = model.CycleSeconds();
  std::set<int> gears;
  std::vector<DrivePhase> phases;
  VehicleState previous = model.StateAt(clock.NowMs());
  EXPECT_NEAR(previous.coolantC, 5, 0.01);
  // Runs one second past the cycle's end so the closing idle phase is seen; seconds must still
  // count 0, 1, 2 across the wrapped tick.
  for (int second = 0; second <= static_cast<int>(cycle) + 1; ++second) {
    const VehicleState s = model.StateAt(clock.NowMs());
    SCOPED_TRACE(second);
    EXPECT_NEAR(s.seconds, second, 1e-9);
    EXPECT_GE(s.speedKmh, 0);
    EXPECT_LE(s.speedKmh, 110);
    EXPECT_EQ(s.gear, DriveCycleModel::GearFor(s.speedKmh));
    // Engine speed is road speed times the gear's ratio, floored at idle; standing still the
    // product is 0, so idleRpm wins.
    EXPECT_DOUBLE_EQ(
        s.rpm, std::max(scenario.cycle.idleRpm, s.speedKmh * DriveCycleModel::RpmPerKmh(s.gear)));
    EXPECT_LE(s.rpm, 6500);
    for (double percent : {s.throttlePct, s.loadPct, s.fuelPct}) {
      EXPECT_GE(percent, 0);
      EXPECT_LE(percent, 100);
    }
    EXPECT_GE(s.coolantC, previous.coolantC);  // warming up, never cooling
    EXPECT_LT(s.coolantC, 90);
    EXPECT_GE(s.intakeC, s.ambientC);
    EXPECT_LT(s.intakeC, s.ambientC + 15);
    EXPECT_GT(s.mafGs, 1);
    EXPECT_LT(s.mafGs, 200);
    EXPECT_GE(s.mapKpa, 20);
    EXPECT_LE(s.mapKpa, 101);
    EXPECT_LE(s.fuelPct, previous.fuelPct);  // falling slowly
    EXPECT_GT(s.moduleV, 13.5);
    EXPECT_LT(s.moduleV, 14.6);
    EXPECT_DOUBLE_EQ(s.runTimeS, second);
    EXPECT_GE(s.distanceKm, previous.distanceKm);
    if (s.gear != 0) gears.insert(s.gear);
    // Records only changes of phase, so the expected list gives the order of phases, not how long
    // each lasts.
    if (phases.empty() || phases.back() != s.phase) phases.push_back(s.phase);
    previous = s;
    clock.SleepMs(1000);
  }
  EXPECT_EQ(gears, (std::set<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(phases,
            (std::vector<DrivePhase>{DrivePhase::kIdle, DrivePhase::kAccelerate,
                                     DrivePhase::kCruise, DrivePhase::kBrake, DrivePhase::kIdle}));
  EXPECT_LT(previous.fuelPct, scenario.cycle.fuelStartPct);
}

TEST(DriveCycleModel, RepeatsItselfAndAnswersTheSameAtTheSameTime) {
  Scenario scenario;
  DriveCycleModel first(scenario, 5000);
  DriveCycleModel second(scenario, 5000);
  const uint32_t cycleMs = static_cast<uint32_t>(first.CycleSeconds() * 1000);
  // Steps of 700 ms sample across second boundaries; adding cycleMs must give the same speed and
  // rpm, showing the cycle repeats.
  for (uint32_t at = 5000; at < 5000 + cycleMs; at += 700) {
    for (const uint8_t pid : DriveCycleModel::Mode1Pids()) {
      EXPECT_EQ(Answer(first, 1, pid, at), Answer(second, 1, pid, at)) << at;
    }
    EXPECT_EQ(Answer(first, 1, 0x0D, at), Answer(first, 1, 0x0D, at + cycleMs)) << at;
    EXPECT_EQ(Answer(first, 1, 0x0C, at), Answer(first, 1, 0x0C, at + cycleMs)) << at;
  }
}

TEST(DriveCycleModel, FixedValuesAreAnsweredWithTheJ1979Scalings) {
  Scenario scenario;
  scenario.fixed = {
      {Quantity::kSpeedKmh, 50},  {Quantity::kEngineRpm, 1726}, {Quantity::kCoolantC, 50},
      {Quantity::kIntakeC, 25},   {Quantity::kMafGs, 12.34},    {Quantity::kThrottlePct, 40},
      {Quantity::kLoadPct, 60},   {Quantity::kFuelPct, 75},     {Quantity::kModuleV, 14.2},
      {Quantity::kRunTimeS, 300}, {Quantity::kAmbientC, 18},    {Quantity::kOilC, 95},
      {Quantity::kMapKpa, 35}};
  // With every quantity fixed, the answers are the same at any tick. For example, rpm 1726 × 4 =
  // 6904 = 0x1AF8, coolant 50 + 40 = 90 = 0x5A, MAF 12.34 × 100 = 1234 = 0x04D2, and 14.2 V × 1000
  // = 14200 = 0x3778.
  DriveCycleModel model(scenario, 0);
  const struct {
    uint8_t pid;
    Bytes data;
  } cases[] = {
      {0x0D, {0x32}},       {0x0C, {0x1A, 0xF8}}, {0x05, {0x5A}}, {0x0F, {0x41}},
      {0x10, {0x04, 0xD2}}, {0x11, {0x66}},       {0x04, {0x99}}, {0x2F, {0xBF}},
      {0x42, {0x37, 0x78}}, {0x1F, {0x01, 0x2C}}, {0x46, {0x3A}}, {0x5C, {0x87}},
      {0x0B, {0x23}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Answer(model, 1, c.pid, 123456), c.data) << std::hex << int{c.pid};
  }
}

TEST(DriveCycleModel, FixedSpeedKeepsTheEngineConsistent) {
  Scenario scenario;
  scenario.fixed[Quantity::kSpeedKmh] = 60;
  DriveCycleModel model(scenario, 0);
  // At 3 s the cycle itself is idling, but the fixed 60 km/h still selects gear 4 and that gear's
  // rpm.
  const VehicleState s = model.StateAt(3000);  // standing still in the cycle itself
  EXPECT_EQ(s.gear, 4);
  EXPECT_DOUBLE_EQ(s.rpm, 60 * DriveCycleModel::RpmPerKmh(4));
}

// Bit 0 stands for base + 1, read from the highest bit of the first byte. For PID 0x0B over base
// 0, bit 10 is byte 1 shifted right by 5, and 0x1F >> 5 is 0, so 0x0B is unmarked.
bool Marked(const Bytes& bitmap, uint8_t base, uint8_t pid) {
  const int bit = pid - base - 1;
  return (bitmap[static_cast<size_t>(bit / 8)] >> (7 - bit % 8)) & 1;
}

TEST(DriveCycleModel, AnswersWhatTheLibrarysSupportTablesMarkAndThreeMore) {
  // The bitmaps the library answers itself for PIDs 0x00, 0x20 and 0x40.
  const struct {
    uint8_t base;
    Bytes bitmap;
  } tables[] = {{0x00, {0xBE, 0x1F, 0xA8, 0x13}},
                {0x20, {0x90, 0x05, 0xB0, 0x15}},
                {0x40, {0xFE, 0x1C, 0xBC, 0x01}}};
  DriveCycleModel model(Scenario{}, 0);
  std::vector<uint8_t> answeredButUnmarked;
  for (const auto& table : tables) {
    // Walks base + 1 to base + 0x1F; the base + 0x20 bit only points to the next table.
    for (int pid = table.base + 1; pid < table.base + 0x20; ++pid) {
      const auto p = static_cast<uint8_t>(pid);
      const bool answered = !Answer(model, 1, p, 60000).empty();
      if (Marked(table.bitmap, table.base, p)) {
        EXPECT_TRUE(answered) << std::hex << pid;
      }
      if (answered && !Marked(table.bitmap, table.base, p)) answeredButUnmarked.push_back(p);
    }
  }
  // Engine speed and the rest of the asked-for set are answered even where the tables do not
  // mark them: manifold pressure, fuel level and oil temperature.
  EXPECT_EQ(answeredButUnmarked, (std::vector<uint8_t>{0x0B, 0x2F, 0x5C}));
}

TEST(DriveCycleModel, SupportBitmapsFollowTheAnsweredPids) {
  DriveCycleModel model(Scenario{}, 0);
  const Bytes first = Answer(model, 1, 0x00, 0);
  ASSERT_EQ(first.size(), 4u);
  // The model's own PID 0x00 bitmap must mark exactly the PIDs 1 to 0x1F that it answers.
  for (int pid = 1; pid <= 0x1F; ++pid) {
    const bool answered = !Answer(model, 1, static_cast<uint8_t>(pid), 0).empty();
    EXPECT_EQ(Marked(first, 0, static_cast<uint8_t>(pid)), answered) << pid;
  }
  // The 0x20 bit says a next table exists; 0x40 and 0xA0 being answered shows that the chain
  // reaches that far.
  EXPECT_TRUE(Marked(first, 0, 0x20));
  EXPECT_FALSE(Answer(model, 1, 0x40, 0).empty());
  EXPECT_FALSE(Answer(model, 1, 0xA0, 0).empty());
  EXPECT_TRUE(Answer(model, 1, 0xC0, 0).empty());  // nothing answered beyond 0xA6
}

TEST(DriveCycleModel, VinAndRawAnswers) {
  Scenario scenario;
  scenario.vin = "1HGBH41JXMN109186";
  scenario.answers[{1, 0x0D}] = {0x2A};
  // An empty raw answer takes away a PID the model would otherwise answer.
  scenario.answers[{1, 0x0C}] = {};  // not supported
  scenario.answers[{0x22, 0xF1}] = {0x01, 0x02};
  DriveCycleModel model(scenario, 0);
  Bytes vin = {0x01};
  vin.insert(vin.end(), scenario.vin.begin(), scenario.vin.end());
  EXPECT_EQ(Answer(model, 9, 0x02, 0), vin);
  // VIN, calibration id, its verification number, ECU name.
  EXPECT_EQ(Answer(model, 9, 0x00, 0), (Bytes{0x54, 0x40, 0x00, 0x00}));
  EXPECT_EQ(Answer(model, 1, 0x0D, 0), Bytes{0x2A});
  EXPECT_TRUE(Answer(model, 1, 0x0C, 0).empty());
  EXPECT_EQ(Answer(model, 0x22, 0xF1, 0), (Bytes{0x01, 0x02}));
  // These requests are answered neither by the model nor by the raw answers, so each returns
  // nothing.
  EXPECT_TRUE(Answer(model, 1, 0x0A, 0).empty());
  EXPECT_TRUE(Answer(model, 2, 0x0D, 0).empty());
  EXPECT_TRUE(Answer(model, 9, 0x08, 0).empty());
}

}  // namespace
}  // namespace tarvex::sim
