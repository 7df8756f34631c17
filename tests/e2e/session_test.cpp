// Opening and closing, versions, the last-error text and the result codes of every function.
#include <functional>

#include "e2e/e2e_fixture.h"
#include "support/library_test_peer.h"

namespace tarvex::testing {
namespace {

using SessionTest = LibraryTest;

TEST_F(SessionTest, OpenCloseAndVersions) {
  uint32_t id = 0;
  EXPECT_EQ(lib_->PassThruOpen(nullptr, nullptr), TARVEX_BAD_ARGUMENT);
  EXPECT_EQ(lib_->PassThruOpen(nullptr, &id), TARVEX_OK);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(lib_->PassThruOpen(nullptr, nullptr), TARVEX_BAD_ARGUMENT);
  uint32_t second = 77;
  EXPECT_EQ(lib_->PassThruOpen(nullptr, &second), TARVEX_ALREADY_OPEN);
  EXPECT_EQ(second, 77u);

  char fw[80], dll[80], api[80];
  std::memset(fw, 'x', sizeof fw);
  std::memset(dll, 'x', sizeof dll);
  std::memset(api, 'x', sizeof api);
  EXPECT_EQ(lib_->PassThruReadVersion(1, fw, dll, api), TARVEX_OK);
  EXPECT_STREQ(fw, "Tarvex QRN FW:1.5.0.0 BL:1.3.0.0 SN: TVQRN0000003965E");
  EXPECT_STREQ(dll, "Tarvex_Vehicle_Speed v1.0 (2026)");
  EXPECT_STREQ(api, "04.04");
  EXPECT_EQ(fw[54], 'x');  // 54 bytes written, NUL included
  EXPECT_EQ(dll[33], 'x');
  EXPECT_EQ(api[6], 'x');

  EXPECT_EQ(lib_->PassThruClose(2), TARVEX_NOT_OPEN);
  EXPECT_EQ(lib_->PassThruClose(1), TARVEX_OK);
  EXPECT_EQ(lib_->PassThruReadVersion(1, fw, dll, api), TARVEX_NOT_OPEN);
  EXPECT_EQ(lib_->PassThruGetLastError(fw), TARVEX_OK);
  EXPECT_EQ(lib_->PassThruSetProgrammingVoltage(1, 15, 5000), TARVEX_NOT_SUPPORTED);

  const std::string log = Log();
  for (const char* line :
       {"[open] ELM327 handshake done\n", "[open] device opened (ID=1)\n",
        "[sec] secure session established (AES-128-CTR + HMAC-SHA256)\n", "[close step] enter\n",
        "[close step] periodic stopped\n", "[close step] secure session wiped\n",
        "[close step] port closed\n", "[close step] cs deleted\n", "[close step] rxEvent closed\n",
        "[readversion] fw=Tarvex QRN FW:1.5.0.0 BL:1.3.0.0 SN: TVQRN0000003965E "
        "dll=Tarvex_Vehicle_Speed "
        "v1.0 (2026) api=04.04\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(SessionTest, OpenSendsTheFourInitCommandsAfterAtz) {
  vehicle_->RecordHostTraffic(true);
  Open();
  const auto lines = vehicle_->CommandLines();
  const std::vector<std::string> expected = {"ATZ", "ATE0", "ATL0", "ATS0", "ATH0"};
  EXPECT_EQ(lines, expected);
}

TEST_F(SessionTest, FailedOpensAndTheirTexts) {
  const struct {
    const char* name;
    const char* ini;
    void (*fault)(sim::VirtualVehicle&);
    const char* text;
  } cases[] = {
      {"no device", "", [](sim::VirtualVehicle& v) { v.SetUnplugged(true); },
       "no HID device with VID=1209 PID=1001 found"},
      {"other ids", "[HID]\nVid=1234\nPid=abcd\n", [](sim::VirtualVehicle&) {},
       "no HID device with VID=1234 PID=ABCD found"},
      {"no banner", "", [](sim::VirtualVehicle& v) { v.SetNoElmBanner(true); },
       "HID device found but does not respond like ELM327"},
      {"legacy firmware, secure required", "",
       [](sim::VirtualVehicle& v) { v.SetLegacyFirmware(true); },
       "device unauthorized: secure handshake failed (encrypted link required)"},
      // Shortened to the caller's 80 characters in its middle.
      {"other master key", "[Secure]\nMasterKeyHex=000102030405060708090A0B0C0D0E0F\n",
       [](sim::VirtualVehicle&) {},
       "device unauthorized: secure handshake ... link required) - master key mismatch?"},
  };
  for (const auto& c : cases) {
    auto vehicle = std::make_shared<sim::VirtualVehicle>(crypto_, clock_);
    vehicle_ = vehicle;
    c.fault(*vehicle);
    // Settings keep their values from one open to the next: name the ids every time.
    const std::string ids =
        std::string(c.ini).find("Vid") == std::string::npos ? "[HID]\nVid=1209\nPid=1001\n" : "";
    system_.WriteIni(ids + c.ini);
    uint32_t id = 55;
    EXPECT_EQ(lib_->PassThruOpen(nullptr, &id), TARVEX_DEVICE_FAILED) << c.name;
    EXPECT_EQ(id, 55u) << c.name;
    EXPECT_EQ(LastError(), c.text) << c.name;
    EXPECT_EQ(LastError(), "No error") << c.name;
    uint32_t channel = 0;
    EXPECT_EQ(lib_->PassThruConnect(1, 6, 0, 500000, &channel), TARVEX_NOT_OPEN) << c.name;
  }
}

TEST_F(SessionTest, PlainFallbackWhenSecureIsNotRequired) {
  vehicle_->SetLegacyFirmware(true);
  system_.WriteIni("[Serial]\nLog=1\n[HID]\nQueryPaceMs=0\n[Secure]\nRequireSecure=0\n");
  Open();
  const uint32_t channel = Connect();
  EXPECT_EQ(Write(channel, Mode1(0x0D)), TARVEX_OK);
  const auto msgs = ReadAll(channel);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(DataOf(msgs[1]), (std::vector<uint8_t>{0, 0, 0x07, 0xE8, 0x41, 0x0D, 0x32}));
  EXPECT_NE(Log().find("[detect] secure handshake failed; RequireSecure=0 -> plaintext fallback\n"),
            std::string::npos);
}

TEST_F(SessionTest, ResultCodeTable) {
  PASSTHRU_MSG msg = Mode1(0x00);
  PASSTHRU_MSG msgs[2] = {msg, msg};
  uint32_t n = 1, id = 0, volts = 0;
  char text[80];
  const struct {
    const char* call;
    std::function<uint32_t()> run;
    uint32_t closed, open;
  } cases[] = {
      {"Close(1)", [&] { return lib_->PassThruClose(1); }, 0x0B, 0x00},
      {"Connect(proto 3)", [&] { return lib_->PassThruConnect(1, 3, 0, 500000, &id); }, 0x0B, 0x08},
      {"Connect(null)", [&] { return lib_->PassThruConnect(1, 6, 0, 500000, nullptr); }, 0x0B,
       0x02},
      {"Connect(dev 2)", [&] { return lib_->PassThruConnect(2, 6, 0, 500000, &id); }, 0x0B, 0x0B},
      {"Disconnect(9)", [&] { return lib_->PassThruDisconnect(9); }, 0x0B, 0x02},
      {"ReadMsgs(9)", [&] { return lib_->PassThruReadMsgs(9, msgs, &n, 0); }, 0x0B, 0x02},
      {"ReadMsgs(null)", [&] { return lib_->PassThruReadMsgs(2, nullptr, &n, 0); }, 0x0B, 0x02},
      {"ReadMsgs(empty)",
       [&] {
         n = 1;
         return lib_->PassThruReadMsgs(2, msgs, &n, 0);
       },
       0x0B, 0x10},
      {"ReadMsgs(0 wanted)",
       [&] {
         n = 0;
         return lib_->PassThruReadMsgs(2, msgs, &n, 0);
       },
       0x0B, 0x00},
      {"WriteMsgs(9)", [&] { return lib_->PassThruWriteMsgs(9, msgs, &n, 0); }, 0x0B, 0x02},
      {"WriteMsgs(null)", [&] { return lib_->PassThruWriteMsgs(2, msgs, nullptr, 0); }, 0x0B, 0x02},
      {"WriteMsgs(0)",
       [&] {
         n = 0;
         return lib_->PassThruWriteMsgs(2, msgs, &n, 0);
       },
       0x0B, 0x00},
      {"StartPeriodic(interval 0)", [&] { return lib_->PassThruStartPeriodicMsg(2, &msg, &id, 0); },
       0x0B, 0x10},
      {"StartPeriodic(null)", [&] { return lib_->PassThruStartPeriodicMsg(2, nullptr, &id, 10); },
       0x0B, 0x02},
      {"StopPeriodic(42)", [&] { return lib_->PassThruStopPeriodicMsg(2, 42); }, 0x0B, 0x0F},
      {"StopPeriodic(ch 9)", [&] { return lib_->PassThruStopPeriodicMsg(9, 1); }, 0x0B, 0x02},
      {"StartFilter(type 0)",
       [&] { return lib_->PassThruStartMsgFilter(2, 0, &msg, &msg, nullptr, &id); }, 0x0B, 0x09},
      {"StartFilter(type 4)",
       [&] { return lib_->PassThruStartMsgFilter(2, 4, &msg, &msg, nullptr, &id); }, 0x0B, 0x09},
      {"StartFilter(null)",
       [&] { return lib_->PassThruStartMsgFilter(2, 1, nullptr, &msg, nullptr, &id); }, 0x0B, 0x02},
      {"StartFilter(ch 3)",
       [&] { return lib_->PassThruStartMsgFilter(3, 1, &msg, &msg, nullptr, &id); }, 0x0B, 0x02},
      {"StopFilter(42)", [&] { return lib_->PassThruStopMsgFilter(2, 42); }, 0x0B, 0x15},
      {"SetProgrammingVoltage", [&] { return lib_->PassThruSetProgrammingVoltage(1, 1, 1); }, 0x01,
       0x01},
      {"ReadVersion(null)", [&] { return lib_->PassThruReadVersion(1, nullptr, text, text); }, 0x0B,
       0x02},
      {"ReadVersion(dev 2)", [&] { return lib_->PassThruReadVersion(2, text, text, text); }, 0x0B,
       0x0B},
      {"GetLastError", [&] { return lib_->PassThruGetLastError(text); }, 0x00, 0x00},
      {"GetLastError(null)", [&] { return lib_->PassThruGetLastError(nullptr); }, 0x02, 0x02},
      {"Ioctl(GET_CONFIG)", [&] { return lib_->PassThruIoctl(2, 1, nullptr, nullptr); }, 0x0B,
       0x1A},
      {"Ioctl(SET_CONFIG)", [&] { return lib_->PassThruIoctl(2, 2, nullptr, nullptr); }, 0x0B,
       0x1A},
      {"Ioctl(CLEAR_RX)", [&] { return lib_->PassThruIoctl(2, 8, nullptr, nullptr); }, 0x0B, 0x07},
      {"Ioctl(CLEAR_TX)", [&] { return lib_->PassThruIoctl(2, 7, nullptr, nullptr); }, 0x0B, 0x00},
      {"Ioctl(VBATT)", [&] { return lib_->PassThruIoctl(2, 3, nullptr, &volts); }, 0x0B, 0x00},
      {"Ioctl(ch 7)", [&] { return lib_->PassThruIoctl(7, 3, nullptr, &volts); }, 0x0B, 0x02},
      {"Open(again)", [&] { return lib_->PassThruOpen(nullptr, &id); }, 0x00, 0x19},
  };
  // Closed: every call but Open, GetLastError and SetProgrammingVoltage answers 0x0B. The last
  // row opens the device.
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.closed) << "closed: " << c.call;
  uint32_t channel = Connect();
  ASSERT_EQ(channel, 2u);
  uint32_t other = Connect();
  ASSERT_EQ(other, 3u);
  for (const auto& c : cases) {
    if (std::string(c.call) == "Close(1)") continue;
    EXPECT_EQ(c.run(), c.open) << "open: " << c.call;
  }
  EXPECT_EQ(lib_->PassThruClose(1), TARVEX_OK);
}

TEST_F(SessionTest, CountersResetByTheNextOpenButHeldFramesStay) {
  Open();
  uint32_t channel = Connect();
  Write(channel, Mode1(0x00));  // three companions held
  ASSERT_EQ(AddFilter(channel, TARVEX_PASS_FILTER, 0, 0), TARVEX_OK);
  lib_->PassThruClose(1);

  Open();
  EXPECT_EQ(Connect(), 2u);
  uint32_t filterId = 0;
  EXPECT_EQ(AddFilter(2, TARVEX_PASS_FILTER, 0, 0, &filterId), TARVEX_OK);
  EXPECT_EQ(filterId, 1u);
  EXPECT_TRUE(ReadAll(2).empty());
  ASSERT_EQ(ReadVbatt(2), TARVEX_OK);
  EXPECT_EQ(ReadAll(2).size(), 3u);
}

TEST_F(SessionTest, LastErrorIsCutToTheCallersBuffer) {
  LibraryTestPeer::LastError(*lib_).SetLastErrorText("%s", std::string(200, 'e').c_str());
  char buffer[100];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(lib_->PassThruGetLastError(buffer), TARVEX_OK);
  // Its start and end stay, with "..." for the middle.
  EXPECT_EQ(std::string(buffer), std::string(38, 'e') + "..." + std::string(38, 'e'));
  EXPECT_EQ(buffer[80], 'x');
}

}  // namespace
}  // namespace tarvex::testing
