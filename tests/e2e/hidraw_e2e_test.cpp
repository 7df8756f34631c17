// The library on the Linux hidraw backend, driven through its J2534 functions as an application
// drives the real device: the virtual vehicle sits behind a stand-in node of a stand-in sysfs
// tree, so discovery, the report I/O, the handshake and the unplug run the Linux code path.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/e2e_fixture.h"
#include "platform/posix/hidraw_bus.h"
#include "support/hidraw_device_server.h"
#include "support/hidraw_stand_in.h"
#include "support/library_test_peer.h"

namespace tarvex::testing {
namespace {

class HidrawEndToEnd : public ::testing::Test {
 protected:
  HidrawEndToEnd()
      : vehicle_(std::make_shared<sim::VirtualVehicle>(crypto_, clock_)),
        platform_{clock_, system_, crypto_,
                  [this](const std::string&) { return platform::MakeHidrawBus(standIn_.Seam()); }} {
    system_.WriteIni("[Serial]\nLog=1\n[HID]\nQueryPaceMs=0\n");
    // What a desk holds besides the device: a receiver of another vendor, an entry without ids.
    standIn_.AddDevice("hidraw0", 0x046D, 0xC52B);
    standIn_.AddInterface("hidraw1", "DRIVER=hid-generic\n");
    server_ = std::make_unique<HidrawDeviceServer>(standIn_.AddDevice("hidraw2", 0x1209, 0x1001),
                                                   vehicle_);
    lib_ = std::make_unique<Library>(platform_);
  }

  std::string Log() { return system_.ReadLog(); }
  bool LogHas(const std::string& line) { return Log().find(line) != std::string::npos; }
  std::string LastError() {
    char text[80];
    lib_->PassThruGetLastError(text);
    return text;
  }

  HidrawStandIn standIn_;
  platform::ManualClock clock_{1000000};
  FakeSystem system_;
  HostCrypto crypto_;
  std::shared_ptr<sim::VirtualVehicle> vehicle_;
  platform::Platform platform_;
  std::unique_ptr<HidrawDeviceServer> server_;
  std::unique_ptr<Library> lib_;  // last: it goes before the node it uses
};

TEST_F(HidrawEndToEnd, OpenWithTheSecureHandshakeALiveQueryAndTheUnplug) {
  uint32_t id = 0;
  ASSERT_EQ(lib_->PassThruOpen(nullptr, &id), TARVEX_OK) << LastError();
  EXPECT_EQ(id, 1u);
  EXPECT_TRUE(vehicle_->SecureSessionEstablished());
  for (const std::string& line :
       {"[hid] opened " + standIn_.NodePath("hidraw2") + " (VID=1209 PID=1001)\n",
        std::string("[sec] secure session established (AES-128-CTR + HMAC-SHA256)\n"),
        std::string("[open] ELM327 handshake done\n")}) {
    EXPECT_TRUE(LogHas(line)) << line;
  }

  uint32_t channel = 0;
  ASSERT_EQ(lib_->PassThruConnect(id, TARVEX_PROTOCOL_ISO15765, 0, 500000, &channel), TARVEX_OK);
  const PASSTHRU_MSG request = Mode1(0x0D);
  uint32_t n = 1;
  ASSERT_EQ(lib_->PassThruWriteMsgs(channel, &request, &n, 0), TARVEX_OK);
  PASSTHRU_MSG out[4];
  n = 4;
  ASSERT_EQ(lib_->PassThruReadMsgs(channel, out, &n, 0), TARVEX_OK);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(DataOf(out[0]), (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xDF}));
  EXPECT_EQ(DataOf(out[1]), (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xE8, 0x41, 0x0D, 0x32}));

  // Pulled out: the kernel removes the sysfs entry, and the node fails from then on.
  server_->Stop();
  standIn_.Unplug("hidraw2");
  n = 4;
  const uint32_t first = lib_->PassThruReadMsgs(channel, out, &n, 100);
  EXPECT_TRUE(first == TARVEX_TIMEOUT || first == TARVEX_DEVICE_FAILED) << first;
  EXPECT_TRUE(LibraryTestPeer::Link(*lib_).DeviceLost());
  EXPECT_TRUE(LogHas("[rx ] ReadFile error 5\n"));
  n = 4;
  EXPECT_EQ(lib_->PassThruReadMsgs(channel, out, &n, 0), TARVEX_DEVICE_FAILED);
  EXPECT_EQ(n, 0u);
  n = 1;
  EXPECT_EQ(lib_->PassThruWriteMsgs(channel, &request, &n, 0), TARVEX_DEVICE_FAILED);
  uint32_t volts = 0;
  EXPECT_EQ(lib_->PassThruIoctl(channel, TARVEX_IOCTL_READ_VBATT, nullptr, &volts),
            TARVEX_DEVICE_FAILED);

  EXPECT_EQ(lib_->PassThruClose(id), TARVEX_OK);
  EXPECT_EQ(lib_->PassThruOpen(nullptr, &id), TARVEX_DEVICE_FAILED);
  EXPECT_EQ(LastError(), "no HID device with VID=1209 PID=1001 found");
}

TEST_F(HidrawEndToEnd, ReopenAfterCloseFindsTheDeviceAgain) {
  uint32_t id = 0;
  ASSERT_EQ(lib_->PassThruOpen(nullptr, &id), TARVEX_OK) << LastError();
  ASSERT_EQ(lib_->PassThruClose(id), TARVEX_OK);
  ASSERT_EQ(lib_->PassThruOpen(nullptr, &id), TARVEX_OK) << LastError();
  uint32_t channel = 0;
  ASSERT_EQ(lib_->PassThruConnect(id, TARVEX_PROTOCOL_ISO15765, 0, 500000, &channel), TARVEX_OK);
  const PASSTHRU_MSG request = Mode1(0x0C, 0x7E0);
  uint32_t n = 1;
  ASSERT_EQ(lib_->PassThruWriteMsgs(channel, &request, &n, 0), TARVEX_OK);
  PASSTHRU_MSG out[4];
  n = 4;
  ASSERT_EQ(lib_->PassThruReadMsgs(channel, out, &n, 0), TARVEX_OK);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(DataOf(out[1])[3], 0xE8);
  EXPECT_EQ(DataOf(out[1])[4], 0x41);
  EXPECT_EQ(DataOf(out[1])[5], 0x0C);
  EXPECT_EQ(lib_->PassThruClose(id), TARVEX_OK);
}

}  // namespace
}  // namespace tarvex::testing
