// The overlapped report transport of the Win32 HID bus, driven against a named pipe: a pipe client
// handle takes the same overlapped ReadFile/WriteFile, events and CancelIo as a HID device file.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "pipe_device.h"
#include "platform/win32/win32_hid_bus.h"

namespace tarvex::platform {
namespace {

// The output report goes to the device as one pipe message of all kOutputReportSize bytes, zero
// padding after the payload included, and DeviceReceives compares every byte.
TEST_F(PipeDeviceTest, WritesOneWholeOutputReport) {
  uint8_t report[kOutputReportSize] = {0x00, 0x03, 'A', 'T', 'Z'};
  const IoResult result = device_->WriteReport(report, 2000);
  EXPECT_EQ(result.status, IoStatus::kOk);
  EXPECT_EQ(DeviceReceives(), std::string(reinterpret_cast<char*>(report), sizeof report));
}

TEST_F(PipeDeviceTest, ReadsWhatArrivedAndSaysHowMuch) {
  // Five bytes, fewer than an input report: the read must report got as 5 and leave the rest of
  // the buffer as it was, zero here.
  DeviceSends(std::string("\x00\x03OK>", 5));
  uint8_t report[kInputReportSize] = {};
  const IoResult result = device_->ReadReport(report, 50);
  ASSERT_EQ(result.status, IoStatus::kOk);
  EXPECT_EQ(result.got, 5u);
  EXPECT_EQ(std::memcmp(report, "\x00\x03OK>", 5), 0);
  EXPECT_EQ(report[5], 0);
}

// After a time-out the next read must still get the message that arrives later; "\x02OK" is three
// bytes, so got is 3.
TEST_F(PipeDeviceTest, ReadTimesOutAndTheNextReadStillWorks) {
  uint8_t report[kInputReportSize] = {};
  EXPECT_EQ(device_->ReadReport(report, 10).status, IoStatus::kTimeout);
  DeviceSends("\x02OK");
  const IoResult result = device_->ReadReport(report, 1000);
  ASSERT_EQ(result.status, IoStatus::kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(report), result.got), "\x02OK");
}

// Interrupt with no read pending is kept for the next read: the first read ends as kTimeout
// although a message waits, and the second read then gets that message.
TEST_F(PipeDeviceTest, InterruptEndsTheNextReadAtOnceAndOnlyThat) {
  DeviceSends("\x01>");
  device_->Interrupt();
  uint8_t report[kInputReportSize] = {};
  EXPECT_EQ(device_->ReadReport(report, 1000).status, IoStatus::kTimeout);
  EXPECT_EQ(device_->ReadReport(report, 1000).status, IoStatus::kOk);
}

// Whether Interrupt lands before or after the reader starts waiting, the read must end as
// kTimeout; the preceding test covers the case where it comes first.
TEST_F(PipeDeviceTest, InterruptEndsAPendingRead) {
  // Far beyond the test's own time limit, so a read that ignored the interrupt fails the run.
  constexpr uint32_t kLongerThanTheTestMayRun = 3600 * 1000;
  IoResult result;
  std::thread reader([&] {
    uint8_t report[kInputReportSize] = {};
    result = device_->ReadReport(report, kLongerThanTheTestMayRun);
  });
  device_->Interrupt();
  reader.join();
  EXPECT_EQ(result.status, IoStatus::kTimeout);
}

// Closing the server end breaks the pipe. The read fails with ERROR_BROKEN_PIPE and is marked
// deviceGone. The write is refused at once, and only a nonzero error is checked, not a particular
// code.
TEST_F(PipeDeviceTest, FailuresCarryTheSystemErrorCode) {
  CloseHandle(server_);
  server_ = INVALID_HANDLE_VALUE;
  uint8_t in[kInputReportSize] = {};
  const IoResult read = device_->ReadReport(in, 50);
  EXPECT_EQ(read.status, IoStatus::kFailed);
  EXPECT_EQ(read.error, static_cast<uint32_t>(ERROR_BROKEN_PIPE));
  EXPECT_TRUE(read.deviceGone);  // the other end is gone for good

  const uint8_t out[kOutputReportSize] = {};
  const IoResult write = device_->WriteReport(out, 2000);
  EXPECT_EQ(write.status, IoStatus::kFailed);
  EXPECT_TRUE(write.refusedAtOnce);
  EXPECT_NE(write.error, 0u);
}

TEST(Win32HidBus, OpenFailureNamesTheOpenAndItsError) {
  OpenFailure failure;
  // Set beforehand, so the test sees that Open clears it when the failure comes from opening the
  // file itself.
  failure.atEvents = true;
  EXPECT_EQ(MakeWin32HidBus()->Open("\\\\.\\pipe\\tarvex-no-such-device", failure), nullptr);
  EXPECT_FALSE(failure.atEvents);
  EXPECT_EQ(failure.error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(Win32HidBus, ListsThePresentInterfacesUntilTheVisitorStops) {
  // Whatever HID devices the machine has, possibly none.
  auto bus = MakeWin32HidBus();
  std::vector<HidInterfaceInfo> interfaces;
  uint32_t error = 0;
  ASSERT_TRUE(bus->Enumerate(
      [&](const HidInterfaceInfo& info) {
        interfaces.push_back(info);
        return Visit::kNext;
      },
      error))
      << "error " << error;
  for (const auto& info : interfaces) EXPECT_FALSE(info.path.empty());

  // A visitor returning kStop ends the listing after one call: 1 visit if any interface exists, 0
  // if none, assuming the devices do not change between the two listings.
  size_t visited = 0;
  ASSERT_TRUE(bus->Enumerate(
      [&](const HidInterfaceInfo&) {
        ++visited;
        return Visit::kStop;
      },
      error));
  EXPECT_EQ(visited, interfaces.empty() ? 0u : 1u);
}

}  // namespace
}  // namespace tarvex::platform
