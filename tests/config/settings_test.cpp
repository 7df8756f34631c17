#include "config/settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config/last_error.h"
#include "platform/manual_clock.h"
#include "support/fake_system.h"
#include "wire/default_master_key.h"

namespace tarvex::config {
namespace {

using testing::FakeSystem;

const uint8_t kDevelopmentKey[16] = {0x8C, 0x2F, 0xB0, 0x28, 0xDA, 0x68, 0xB9, 0xA9,
                                     0x60, 0x4F, 0xCF, 0xF4, 0xA6, 0x47, 0x42, 0x30};

class SettingsTest : public ::testing::Test {
 protected:
  // What an open does: the build's key, then the INI file.
  void Load(const std::string& ini) {
    system_.WriteIni(ini);
    wire::BuildDefaultMasterKey(settings_.MasterKey);
    settings_.MasterKeyFromIni = false;
    LoadConfiguration(system_, settings_, log_);
    log_.CloseLogFile();
  }

  FakeSystem system_;
  platform::ManualClock clock_{5000};
  TraceLog log_{clock_, system_};
  Settings settings_;
};

TEST_F(SettingsTest, DefaultsWithoutFile) {
  LoadConfiguration(system_, settings_, log_);
  EXPECT_EQ(settings_.Vid, 0x1209);
  EXPECT_EQ(settings_.Pid, 0x1001);
  EXPECT_TRUE(settings_.SecureEnabled);
  EXPECT_TRUE(settings_.RequireSecure);
  EXPECT_EQ(settings_.Replay, 2);
  EXPECT_EQ(settings_.QueryPaceMs, 80u);
  EXPECT_EQ(settings_.DeviceHz, 0u);
  EXPECT_EQ(0, std::memcmp(settings_.MasterKey, kDevelopmentKey, 16));
  EXPECT_FALSE(settings_.MasterKeyFromIni);
  EXPECT_FALSE(testing::FileExists(system_.LogPath()));
}

struct KeyCase {
  const char* ini;
  uint16_t vid = 0x1209;
  uint16_t pid = 0x1001;
  int32_t replay = 2;
  bool secure = true;
  uint32_t pace = 80;
};

TEST_F(SettingsTest, ReadsKeysByTheirRules) {
  const KeyCase cases[] = {
      {.ini = "[HID]\nVid=12345\n", .vid = 0x2345},
      {.ini = "[HID]\nPid=1001\n"},
      {.ini = "[HID]\nPid=0xBEEF\nVid=abc\n", .vid = 0x0ABC, .pid = 0xBEEF},
      {.ini = "[HID]\nReplay=3\n", .replay = 0},
      {.ini = "[HID]\nReplay=-1\n", .replay = 0},
      {.ini = "[HID]\nReplay=abc\n", .replay = 0},
      {.ini = "[HID]\nReplay=1\n", .replay = 1},
      {.ini = "[Secure]\nEnabled=yes\n", .secure = false},
      {.ini = "[Secure]\nEnabled=2\n", .secure = true},
      {.ini = "[HID]\nQueryPaceMs=0\n", .pace = 0},
      {.ini = "[HID]\nQueryPaceMs=\n", .pace = 80},
      {.ini = "[hid]\nquerypacems=\"15\"\n", .pace = 15},
      {.ini = "[HID]\nQueryPaceMs=10000\n", .pace = 10000},
      {.ini = "[HID]\nQueryPaceMs=10001\n", .pace = 10000},
      {.ini = "[HID]\nQueryPaceMs=-1\n", .pace = 10000},
  };
  for (const auto& c : cases) {
    settings_ = Settings();
    Load(c.ini);
    EXPECT_EQ(settings_.Vid, c.vid) << c.ini;
    EXPECT_EQ(settings_.Pid, c.pid) << c.ini;
    EXPECT_EQ(settings_.Replay, c.replay) << c.ini;
    EXPECT_EQ(settings_.SecureEnabled, c.secure) << c.ini;
    EXPECT_EQ(settings_.QueryPaceMs, c.pace) << c.ini;
  }
}

TEST_F(SettingsTest, MasterKeyHex) {
  struct {
    const char* value;
    bool accepted;
  } const cases[] = {
      {"000102030405060708090a0B0c0D0e0F", true},
      {"000102030405060708090A0B0C0D0E0", false},    // 31
      {"000102030405060708090A0B0C0D0E0F0", false},  // 33
      {"000102030405060708090A0B0C0D0Eg0", false},
  };
  for (const auto& c : cases) {
    Load(std::string("[Serial]\nLog=1\n[Secure]\nMasterKeyHex=") + c.value + "\n");
    const std::string log = system_.ReadLog();
    if (c.accepted) {
      for (int i = 0; i < 16; ++i) EXPECT_EQ(settings_.MasterKey[i], i);
      EXPECT_TRUE(settings_.MasterKeyFromIni);
      EXPECT_NE(log.find("[config] secure: Enabled=1 RequireSecure=1 MasterKey=ini\n"),
                std::string::npos);
    } else {
      EXPECT_EQ(0, std::memcmp(settings_.MasterKey, kDevelopmentKey, 16)) << c.value;
      EXPECT_FALSE(settings_.MasterKeyFromIni);
      const std::string line =
          "[config] [Secure] MasterKeyHex invalid (want 32 hex chars) - ignored\n";
      const size_t first = log.rfind("session start");
      EXPECT_NE(log.find(line, first), std::string::npos) << c.value;
      EXPECT_EQ(log.find(line, log.find(line, first) + 1), std::string::npos) << c.value;
      EXPECT_NE(log.find("MasterKey=compiled-in\n", first), std::string::npos);
    }
    // An open refuses a key the user did not mean rather than run with the build's key.
    EXPECT_EQ(settings_.MasterKeyMalformed, !c.accepted) << c.value;
    std::string refusal;
    EXPECT_EQ(SettingsRefusal(settings_, refusal), !c.accepted) << c.value;
  }
  // The next load without the key has nothing to refuse.
  Load("[Secure]\n");
  EXPECT_FALSE(settings_.MasterKeyMalformed);
}

// The refusal names the key and the file, and fits a J2534-1 caller's 80 characters: a long
// path gives way at its start.
TEST(SettingsRefusal, NamesTheKeyAndTheFile) {
  const std::string key = "[Secure] MasterKeyHex invalid (want 32 hex chars)";
  const struct {
    const char* iniPath;
    std::string text;
  } cases[] = {
      {"/opt/tv/tarvex_vehicle.ini", key + " in /opt/tv/tarvex_vehicle.ini"},
      {"C:\\Program Files (x86)\\Tarvex\\J2534\\bin\\tarvex_vehicle.ini",
       key + " in ...\\bin\\tarvex_vehicle.ini"},
      {"", key},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.IniPath = c.iniPath;
    std::string refusal;
    EXPECT_FALSE(SettingsRefusal(settings, refusal));
    settings.MasterKeyMalformed = true;
    ASSERT_TRUE(SettingsRefusal(settings, refusal)) << c.iniPath;
    EXPECT_EQ(refusal, c.text);
    EXPECT_LE(refusal.size(), kCallerTextRoom);
  }
}

TEST_F(SettingsTest, SecondOpenKeepsValuesOfRemovedKeysButNotTheKey) {
  Load("[HID]\nQueryPaceMs=200\n[Secure]\nMasterKeyHex=00000000000000000000000000000001\n");
  EXPECT_EQ(settings_.QueryPaceMs, 200u);
  EXPECT_TRUE(settings_.MasterKeyFromIni);
  Load("[HID]\n");
  EXPECT_EQ(settings_.QueryPaceMs, 200u);
  EXPECT_FALSE(settings_.MasterKeyFromIni);
  EXPECT_EQ(0, std::memcmp(settings_.MasterKey, kDevelopmentKey, 16));
}

TEST_F(SettingsTest, ConfigurationLinesAndLogSwitch) {
  Load("[Serial]\nLog=0\n[HID]\nDeviceHz=4\n");
  EXPECT_FALSE(testing::FileExists(system_.LogPath()));
  EXPECT_EQ(settings_.DeviceHz, 4u);

  Load("[Serial]\nLog=1\n[HID]\nVid=abc\nReplay=1\nQueryPaceMs=15\n[Secure]\nRequireSecure=0\n");
  EXPECT_EQ(system_.ReadLog(),
            "\n==================== session start ====================\n"
            "[5.000] [config] settings file " +
                system_.dir().File("tarvex_vehicle.ini") +
                "\n"
                "[5.000] [config] tarvex_vehicle.ini loaded (VID=0ABC PID=1001 DeviceHz=4 Replay=1 "
                "PaceMs=15)\n"
                "[5.000] [config] secure: Enabled=1 RequireSecure=0 MasterKey=compiled-in\n");
}

TEST_F(SettingsTest, APaceAboveTheCeilingIsSaidInTheLog) {
  Load("[Serial]\nLog=1\n[HID]\nQueryPaceMs=-1\n");
  EXPECT_NE(system_.ReadLog().find(
                "[5.000] [config] [HID] QueryPaceMs=4294967295 above 10000 - read as 10000\n"),
            std::string::npos);
}

// A value that is not wholly a number keeps its reading, and the log says what was read.
TEST_F(SettingsTest, AValueThatIsNotANumberIsSaidInTheLog) {
  struct Case {
    const char* ini;
    const char* line;  // nullptr: no such line
  };
  const Case cases[] = {
      {"[HID]\nQueryPaceMs=abc\n", "[config] [HID] QueryPaceMs=abc is not a number - read as 0\n"},
      {"[HID]\nQueryPaceMs=15ms\n",
       "[config] [HID] QueryPaceMs=15ms is not a number - read as 15\n"},
      {"[HID]\nDeviceHz=-\n", "[config] [HID] DeviceHz=- is not a number - read as 0\n"},
      {"[HID]\nReplay=one\n", "[config] [HID] Replay=one is not a number - read as 0\n"},
      {"[HID]\nVid=12G4\n", "[config] [HID] Vid=12G4 is not a number - read as 0012\n"},
      {"[HID]\nPid=0x\n", "[config] [HID] Pid=0x is not a number - read as 0000\n"},
      {"[Secure]\nEnabled=yes\n", "[config] [Secure] Enabled=yes is not a number - read as 0\n"},
      {"[Secure]\nRequireSecure=on\n",
       "[config] [Secure] RequireSecure=on is not a number - read as 0\n"},
      {"[J2534]\nStandard=true\n", "[config] [J2534] Standard=true is not a number - read as 0\n"},
      {"[HID]\nQueryPaceMs= 15 \nVid=0x1209\nPid=abc\nReplay=+1\nDeviceHz=-1\n", nullptr},
  };
  for (const Case& c : cases) {
    Load(std::string("[Serial]\nLog=1\n") + c.ini);
    const std::string log = system_.ReadLog();
    const size_t first = log.rfind("session start");
    if (c.line != nullptr) {
      EXPECT_NE(log.find(c.line, first), std::string::npos) << c.ini << log;
    } else {
      EXPECT_EQ(log.find("is not a number", first), std::string::npos) << c.ini << log;
    }
  }
  // The reading stays what it was: "abc" still switches pacing off.
  Load("[HID]\nQueryPaceMs=abc\n");
  EXPECT_EQ(settings_.QueryPaceMs, 0u);
}

// Off unless asked for; like the other keys, a key removed later keeps the value in force.
TEST_F(SettingsTest, StandardKey) {
  const struct {
    const char* ini;
    bool standard;
  } opens[] = {
      {"[HID]\nVid=1209\n", false},       {"[J2534]\nStandard=1\n", true},
      {"[HID]\nVid=1209\n", true},        {"[j2534]\nstandard=0\n", false},
      {"[J2534]\nStandard=yes\n", false}, {"[J2534]\nStandard=2\n", true},
  };
  for (const auto& open : opens) {
    Load(open.ini);
    EXPECT_EQ(settings_.Standard, open.standard) << open.ini;
    EXPECT_TRUE(settings_.StandardRead);
  }
}

TEST_F(SettingsTest, ModuleSiblingPath) {
  std::string path;
  system_.SetModulePath("/opt/lib/libx.so");
  EXPECT_TRUE(ModuleSiblingPath(system_, "tarvex_vehicle.ini", path));
  EXPECT_EQ(path, "/opt/lib/tarvex_vehicle.ini");
  system_.SetModulePath("libx.so");
  path = "unchanged";
  EXPECT_FALSE(ModuleSiblingPath(system_, "tarvex_vehicle.ini", path));
  EXPECT_EQ(path, "unchanged");
  // No directory: every read is absent and the settings keep their values.
  settings_.QueryPaceMs = 33;
  LoadConfiguration(system_, settings_, log_);
  EXPECT_EQ(settings_.QueryPaceMs, 33u);
}

}  // namespace
}  // namespace tarvex::config
