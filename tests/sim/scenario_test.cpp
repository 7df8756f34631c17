#include "sim/scenario.h"

#include <gtest/gtest.h>

#include "support/fake_system.h"

namespace tarvex::sim {
namespace {

TEST(Scenario, ReadsEverySection) {
  const std::string text =
      "# a cold morning\r\n"
      "[vehicle]\n"
      "vin = 1HGBH41JXMN109186\n"
      "\n"
      "[cycle]\n"
      "  idle_s = 4.5  \n"
      "cruise_kmh=120\n"
      "ambient_c = -12\n"
      "coolant_start_c = -12\n"
      "start_s = 25\n"
      "[fixed]\n"
      "fuel_pct = 12.5\n"
      "rpm = 900\n"
      "[answers]\n"
      "; raw data after the response pair\n"
      "22F1 = 01 02 0a\n"
      "01 0B = none\n"
      "[faults]\n"
      "answer_delay_ms = 300\n"
      "pid_error = 010D NO DATA\n"
      "pid_error = 01 0C   CAN ERROR\n"
      "legacy_firmware = on\n"
      "input_report_id = off\n"
      "fault = 5:locked-notice\n"
      "fault = 5:plain-text=41 0D FF\n";
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenario(text, s, error)) << error;
  EXPECT_EQ(s.vin, "1HGBH41JXMN109186");
  EXPECT_DOUBLE_EQ(s.cycle.idleS, 4.5);
  EXPECT_DOUBLE_EQ(s.cycle.cruiseKmh, 120);
  EXPECT_DOUBLE_EQ(s.cycle.ambientC, -12);
  EXPECT_DOUBLE_EQ(s.cycle.cruiseS, DriveCycleParams{}.cruiseS);  // untouched keys keep defaults
  EXPECT_DOUBLE_EQ(s.startS, 25);
  EXPECT_DOUBLE_EQ(Scenario{}.startS, 0);
  EXPECT_EQ(s.fixed,
            (std::map<Quantity, double>{{Quantity::kFuelPct, 12.5}, {Quantity::kEngineRpm, 900}}));
  EXPECT_EQ(s.answers.at({0x22, 0xF1}), (std::vector<uint8_t>{0x01, 0x02, 0x0A}));
  EXPECT_TRUE(s.answers.at({0x01, 0x0B}).empty());
  EXPECT_EQ(s.faults.answerDelayMs, 300u);
  ASSERT_EQ(s.faults.pidErrors.size(), 2u);
  EXPECT_EQ(s.faults.pidErrors[0].first, (std::pair<uint8_t, uint8_t>{1, 0x0D}));
  EXPECT_EQ(s.faults.pidErrors[0].second, "NO DATA");
  EXPECT_EQ(s.faults.pidErrors[1].second, "CAN ERROR");
  EXPECT_TRUE(s.faults.legacyFirmware);
  EXPECT_FALSE(s.faults.inputReportId);
  EXPECT_FALSE(s.faults.unplugged);
  ASSERT_EQ(s.faults.schedule.size(), 2u);
  EXPECT_EQ(s.faults.schedule[0].kind, DeviceFault::kLockedNotice);
  EXPECT_EQ(s.faults.schedule[1].afterCommands, 5u);
  EXPECT_EQ(s.faults.schedule[1].text, "41 0D FF");
}

TEST(Scenario, RefusesMalformedTextNamingTheLine) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"vin = 1HGBH41JXMN109186\n", "line 1: key outside a section"},
      {"[vehicle]\nvin = 1HGBH41JXMN10918\n", "line 2: a VIN is 17 characters"},
      {"[vehicle]\nvin = 1HGBH41IXMN109186\n", "line 2: a VIN is 17 characters"},
      {"[engine]\n", "line 1: unknown section [engine]"},
      {"[cycle]\ncruise_kmh = 300\n", "line 2: expected a number from 1 to 250"},
      {"[cycle]\ncruise_kmh = 80km\n", "line 2: expected a number"},
      {"[cycle]\ncruise_kmh = nan\n", "line 2: expected a number"},
      {"[cycle]\ncruise_kmh =\n", "line 2: expected key = value"},
      {"[cycle]\ncruise_kmh\n", "line 2: expected key = value"},
      {"[cycle]\ntop_speed = 3\n", "line 2: unknown key 'top_speed'"},
      {"[fixed]\ncoolant_c = -41\n", "line 2: expected a number from -40 to 215"},
      {"[cycle]\nstart_s = -1\n", "line 2: expected a number of seconds from 0 to 86400"},
      {"[cycle]\nstart_s = 86401\n", "line 2: expected a number of seconds from 0 to 86400"},
      {"[fixed]\nstart_s = 5\n", "line 2: unknown key 'start_s'"},
      {"[answers]\n010 = 01\n", "line 2: expected a mode and PID"},
      {"[answers]\n010D = 0G\n", "line 2: expected 1 to 64 hex bytes"},
      {"[answers]\n010D = 123\n", "line 2: expected 1 to 64 hex bytes"},
      {"[answers]\n010D = " + std::string(130, 'A') + "\n", "line 2: expected 1 to 64 hex bytes"},
      {"[faults]\npid_error = 010D\n", "line 2: expected a mode and PID"},
      {"[faults]\nanswer_delay_ms = 1.5\n", "line 2: expected a whole number"},
      {"[faults]\nunplugged = maybe\n", "line 2: expected on or off"},
      {"[faults]\nfault = 5:meltdown\n", "line 2: unknown fault 'meltdown'"},
      {"\n\n[faults]\n" + std::string(1100, '#') + "\n", "line 4: line longer than 1024"},
      {std::string(70000, '\n'), "scenario larger than 64 KiB"},
      {std::string("[vehicle]\nvin = 1HGBH41JX\0MN10918\n", 34), "line 2: a VIN is"},
  };
  for (const auto& c : cases) {
    Scenario s;
    s.vin = "UNCHANGED00000000";
    std::string error;
    EXPECT_FALSE(ParseScenario(c.text, s, error)) << c.error;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(s.vin, "UNCHANGED00000000");
  }
}

TEST(Scenario, LoadsFilesAndNamesMissingOnes) {
  testing::TempDir dir;
  testing::WriteTextFile(dir.File("city.ini"), "[cycle]\ncruise_kmh = 50\n");
  Scenario s;
  std::string error;
  ASSERT_TRUE(LoadScenarioFile(dir.File("city.ini"), s, error)) << error;
  EXPECT_DOUBLE_EQ(s.cycle.cruiseKmh, 50);
  EXPECT_FALSE(LoadScenarioFile(dir.File("missing.ini"), s, error));
  EXPECT_EQ(error, "cannot open " + dir.File("missing.ini"));
  testing::WriteTextFile(dir.File("huge.ini"), std::string(kMaxScenarioBytes + 10, '\n'));
  EXPECT_FALSE(LoadScenarioFile(dir.File("huge.ini"), s, error));
}

TEST(Scenario, QuantityNamesRoundTrip) {
  for (const char* name : {"speed_kmh", "rpm", "coolant_c", "module_v", "run_time_s"}) {
    Quantity q{};
    ASSERT_TRUE(QuantityFromName(name, q)) << name;
    EXPECT_STREQ(QuantityName(q), name);
  }
  Quantity q{};
  EXPECT_FALSE(QuantityFromName("warp_factor", q));
}

}  // namespace
}  // namespace tarvex::sim
