// Transport=virtual through the J2534 functions: the drive-cycle vehicle on the library's clock,
// and the scenario file the INI names.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

namespace tarvex::testing {
namespace {

class VirtualTransportTest : public ::testing::Test {
 protected:
  VirtualTransportTest()
      : platform_{clock_, system_, crypto_,
                  [this](const std::string& transport) -> std::unique_ptr<platform::HidBus> {
                    if (transport != "virtual") return nullptr;
                    return compose::MakeVirtualBus(platform_);
                  }},
        lib_(platform_) {}

  uint32_t OpenWith(const std::string& hidKeys) {
    system_.WriteIni("[HID]\nQueryPaceMs=0\nTransport=virtual\n" + hidKeys);
    uint32_t id = 0;
    const uint32_t rc = lib_.PassThruOpen(nullptr, &id);
    if (rc != TARVEX_OK) return rc;
    EXPECT_EQ(lib_.PassThruConnect(1, TARVEX_PROTOCOL_ISO15765, 0, 500000, &channel_), TARVEX_OK);
    return rc;
  }

  // The vehicle speed after `ms` more of the clock, or -1 without an answer.
  int SpeedAfter(uint32_t ms) {
    clock_.Advance(ms);
    const PASSTHRU_MSG request = Mode1(0x0D);
    uint32_t n = 1;
    EXPECT_EQ(lib_.PassThruWriteMsgs(channel_, &request, &n, 0), TARVEX_OK);
    std::vector<PASSTHRU_MSG> out(16);
    n = static_cast<uint32_t>(out.size());
    lib_.PassThruReadMsgs(channel_, out.data(), &n, 0);
    for (uint32_t i = 0; i < n; ++i) {
      const std::vector<uint8_t> data = DataOf(out[i]);
      if (data.size() >= 7 && data[4] == 0x41 && data[5] == 0x0D) return data[6];
    }
    return -1;
  }

  platform::ManualClock clock_{1000000};
  FakeSystem system_;
  HostCrypto crypto_;
  platform::Platform platform_;
  Library lib_;
  uint32_t channel_ = 0;
};

TEST_F(VirtualTransportTest, SpeedFollowsTheDriveCycleOnTheLibrarysClock) {
  ASSERT_EQ(OpenWith(""), TARVEX_OK);
  // The default cycle: 10 s standing, then pulling away at 8 km/h per second to 80 km/h.
  EXPECT_EQ(SpeedAfter(1000), 0);
  std::vector<int> speeds;
  for (int i = 0; i < 14; ++i) speeds.push_back(SpeedAfter(1500));
  EXPECT_TRUE(std::is_sorted(speeds.begin(), speeds.end()));
  EXPECT_GE(std::set<int>(speeds.begin(), speeds.end()).size(), 5u);
  EXPECT_EQ(speeds.back(), 80);
}

TEST_F(VirtualTransportTest, ScenarioFileBesideTheModuleOrByFullPath) {
  const std::string scenario = "[fixed]\nspeed_kmh = 42\n";
  WriteTextFile(system_.dir().File("held.ini"), scenario);
  const struct {
    const char* name;
    std::string key;
    bool opens;
    int speed;
  } cases[] = {
      {"relative", "Scenario=held.ini\n", true, 42},
      {"absolute", "Scenario=" + system_.dir().File("held.ini") + "\n", true, 42},
      {"missing file", "Scenario=absent.ini\n", false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t rc = OpenWith(c.key);
    EXPECT_EQ(rc == TARVEX_OK, c.opens);
    if (rc != TARVEX_OK) continue;
    EXPECT_EQ(SpeedAfter(20000), c.speed);
    EXPECT_EQ(lib_.PassThruClose(1), TARVEX_OK);
  }
}

// "[cycle] start_s" opens the vehicle that far into its cycle: the default cycle idles 10 s,
// pulls away at 8 km/h per second and cruises at 80 km/h from 20 s to 50 s.
TEST_F(VirtualTransportTest, TheCycleStartsAtTheScenariosSecond) {
  const struct {
    const char* startS;
    std::vector<int> speeds;  // about 1, 3 and 5 s after the open
  } cases[] = {
      {"0", {0, 0, 0}},
      {"8", {0, 8, 24}},
      {"25", {80, 80, 80}},
      {"49", {80, 60, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startS);
    WriteTextFile(system_.dir().File("start.ini"),
                  std::string("[cycle]\nstart_s = ") + c.startS + "\n");
    ASSERT_EQ(OpenWith("Scenario=start.ini\n"), TARVEX_OK);
    std::vector<int> speeds;
    speeds.push_back(SpeedAfter(1000));
    speeds.push_back(SpeedAfter(2000));
    speeds.push_back(SpeedAfter(2000));
    // The open and each read take a little of the clock: a few km/h either way.
    for (size_t i = 0; i < speeds.size(); ++i) EXPECT_NEAR(speeds[i], c.speeds[i], 3) << i;
    EXPECT_EQ(lib_.PassThruClose(1), TARVEX_OK);
  }
}

// A scenario the vehicle cannot use fails the open with the loader's own reason, its line and
// the file as the INI names it (where a missing one was looked for), in the text and the log.
TEST_F(VirtualTransportTest, ScenarioProblemsAreNamedWithFileAndLine) {
  WriteTextFile(system_.dir().File("typo.ini"), "[cycle]\ncruise_khm = 60\n");
  WriteTextFile(system_.dir().File("range.ini"), "# slow\n[cycle]\ncruise_kmh = 9999\n");
  const std::string missing = system_.dir().File("absent.ini");
  const struct {
    const char* key;
    std::string text;  // whole, as the log has it
  } cases[] = {
      {"typo.ini", "scenario typo.ini: line 2: unknown key 'cruise_khm'"},
      {"range.ini", "scenario range.ini: line 3: expected a number from 1 to 250"},
      {"absent.ini", "scenario absent.ini: no such file (" + missing + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(OpenWith(std::string("Scenario=") + c.key + "\n[Serial]\nLog=1\n"),
              TARVEX_DEVICE_FAILED);
    char text[80];
    ASSERT_EQ(lib_.PassThruGetLastError(text), TARVEX_OK);
    // A J2534 caller's 80 characters keep the start and the end of a longer text.
    const std::string delivered = text;
    const size_t cut = delivered.find("...");
    if (cut == std::string::npos) {
      EXPECT_EQ(delivered, c.text);
    } else {
      EXPECT_EQ(c.text.rfind(delivered.substr(0, cut), 0), 0u) << delivered;
      const std::string end = delivered.substr(cut + 3);
      EXPECT_EQ(c.text.substr(c.text.size() - end.size()), end) << delivered;
    }
    EXPECT_NE(system_.ReadLog().find("[hid] " + c.text + "\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarvex::testing
