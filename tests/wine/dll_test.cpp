// The shipped DLL itself, loaded the way a J2534 application loads it: LoadLibrary, then the
// fourteen functions by their plain names. Each test loads its own copy from a directory of its
// own, with its own tarvex_vehicle.ini beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/fake_system.h"
#include "tarvex/j2534_functions.h"

namespace tarvex {
namespace {

PASSTHRU_MSG Mode1Request(uint8_t pid) {
  PASSTHRU_MSG msg{};
  msg.ProtocolID = TARVEX_PROTOCOL_ISO15765;
  const uint8_t data[] = {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, pid};
  std::memcpy(msg.Data, data, sizeof data);
  msg.DataSize = sizeof data;
  return msg;
}

class DllTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // Copies the DLL into this test's directory, writes the INI beside it and loads the copy.
  void Load(const std::string& ini) {
    dllPath_ = dir_.File("Tarvex_Vehicle_Speed.dll");
    ASSERT_TRUE(CopyFileA(TARVEX_TEST_DLL, dllPath_.c_str(), FALSE)) << GetLastError();
    if (!ini.empty()) testing::WriteTextFile(dir_.File("tarvex_vehicle.ini"), ini);
    module_ = LoadLibraryA(dllPath_.c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
    Resolve(open, "PassThruOpen");
    Resolve(close, "PassThruClose");
    Resolve(connect, "PassThruConnect");
    Resolve(disconnect, "PassThruDisconnect");
    Resolve(readMsgs, "PassThruReadMsgs");
    Resolve(writeMsgs, "PassThruWriteMsgs");
    Resolve(startPeriodic, "PassThruStartPeriodicMsg");
    Resolve(stopPeriodic, "PassThruStopPeriodicMsg");
    Resolve(startFilter, "PassThruStartMsgFilter");
    Resolve(stopFilter, "PassThruStopMsgFilter");
    Resolve(setVoltage, "PassThruSetProgrammingVoltage");
    Resolve(readVersion, "PassThruReadVersion");
    Resolve(getLastError, "PassThruGetLastError");
    Resolve(ioctl, "PassThruIoctl");
  }

  template <typename Fn>
  void Resolve(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    EXPECT_NE(fn, nullptr) << name;
  }

  std::string LastError() {
    char text[80] = {};
    EXPECT_EQ(getLastError(text), TARVEX_OK);
    return text;
  }

  testing::TempDir dir_;
  std::string dllPath_;
  HMODULE module_ = nullptr;
  TarvexPassThruOpenFn open = nullptr;
  TarvexPassThruCloseFn close = nullptr;
  TarvexPassThruConnectFn connect = nullptr;
  TarvexPassThruDisconnectFn disconnect = nullptr;
  TarvexPassThruReadMsgsFn readMsgs = nullptr;
  TarvexPassThruWriteMsgsFn writeMsgs = nullptr;
  TarvexPassThruStartPeriodicMsgFn startPeriodic = nullptr;
  TarvexPassThruStopPeriodicMsgFn stopPeriodic = nullptr;
  TarvexPassThruStartMsgFilterFn startFilter = nullptr;
  TarvexPassThruStopMsgFilterFn stopFilter = nullptr;
  TarvexPassThruSetProgrammingVoltageFn setVoltage = nullptr;
  TarvexPassThruReadVersionFn readVersion = nullptr;
  TarvexPassThruGetLastErrorFn getLastError = nullptr;
  TarvexPassThruIoctlFn ioctl = nullptr;
};

TEST_F(DllTest, AnswersWhileClosed) {
  ASSERT_NO_FATAL_FAILURE(Load(""));
  char a[80], b[80], c[80];
  EXPECT_EQ(readVersion(1, a, b, c), TARVEX_NOT_OPEN);
  EXPECT_EQ(setVoltage(1, 12, 5000), TARVEX_NOT_SUPPORTED);
  // Without a buffer the pending text stays for the retry.
  EXPECT_EQ(getLastError(nullptr), TARVEX_BAD_ARGUMENT);
  EXPECT_EQ(LastError(), "PassThruSetProgrammingVoltage: not supported (no programming pins)");
  EXPECT_EQ(LastError(), "No error");
}

TEST_F(DllTest, UsbTransportSearchesTheSystemsHidInterfaces) {
  // The real SetupAPI search finds no simulator here, and the open says which ids it looked for.
  ASSERT_NO_FATAL_FAILURE(Load("[HID]\nTransport=usb\n"));
  uint32_t id = 77;
  EXPECT_EQ(open(nullptr, &id), TARVEX_DEVICE_FAILED);
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(LastError(), "no HID device with VID=1209 PID=1001 found");
  EXPECT_EQ(LastError(), "No error");
}

TEST_F(DllTest, VirtualVehicleThroughTheExportedFunctions) {
  ASSERT_NO_FATAL_FAILURE(Load("[Serial]\nLog=1\n[HID]\nTransport=virtual\nQueryPaceMs=0\n"));
  uint32_t id = 0;
  ASSERT_EQ(open(nullptr, &id), TARVEX_OK) << LastError();
  EXPECT_EQ(id, 1u);

  char firmware[80], dll[80], api[80];
  ASSERT_EQ(readVersion(id, firmware, dll, api), TARVEX_OK);
  EXPECT_STREQ(dll, "Tarvex_Vehicle_Speed v1.0 (2026)");
  EXPECT_STREQ(api, "04.04");

  uint32_t channel = 0;
  ASSERT_EQ(connect(id, TARVEX_PROTOCOL_ISO15765, 0, 500000, &channel), TARVEX_OK);
  EXPECT_EQ(channel, 2u);

  // A built-in reply (supported PIDs) and a live answer of the virtual vehicle (vehicle speed).
  for (const uint8_t pid : {uint8_t{0x00}, uint8_t{0x0D}}) {
    const PASSTHRU_MSG request = Mode1Request(pid);
    uint32_t count = 1;
    ASSERT_EQ(writeMsgs(channel, &request, &count, 1000), TARVEX_OK);
    PASSTHRU_MSG messages[2] = {};
    count = 2;
    ASSERT_EQ(readMsgs(channel, messages, &count, 1000), TARVEX_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(messages[0].DataSize, 4u);  // the transmit indication
    EXPECT_EQ(messages[1].Data[3], 0xE8) << "pid " << int{pid};
    EXPECT_EQ(messages[1].Data[4], 0x41);
    EXPECT_EQ(messages[1].Data[5], pid);
  }

  uint32_t millivolts = 0;
  EXPECT_EQ(ioctl(channel, TARVEX_IOCTL_READ_VBATT, nullptr, &millivolts), TARVEX_OK);
  EXPECT_EQ(millivolts, 12000u);
  EXPECT_EQ(disconnect(channel), TARVEX_OK);
  EXPECT_EQ(close(id), TARVEX_OK);

  // The log lies beside the DLL, written in text mode.
  const std::string log = testing::ReadTextFile(dir_.File("tarvex_vehicle.log"));
  EXPECT_NE(log.find("[open] device opened (ID=1)\n"), std::string::npos) << log;
  std::FILE* file = std::fopen(dir_.File("tarvex_vehicle.log").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char head[64] = {};
  const size_t n = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  EXPECT_NE(std::string(head, n).find("\r\n=========="), std::string::npos);
}

}  // namespace
}  // namespace tarvex
