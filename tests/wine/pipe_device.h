// A named pipe as the device of the Win32 HID bus: a pipe client handle takes the same overlapped
// ReadFile/WriteFile, events and CancelIo as a HID device file.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/win32/win32_hid_bus.h"

namespace tarvex::platform {

// The device side: a message-mode pipe server, one message per report.
class PipeDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    path_ = "\\\\.\\pipe\\tarvex-hid-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(serial++);
    server_ = CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                               pipeBufferSize_, pipeBufferSize_, 0, nullptr);
    ASSERT_NE(server_, INVALID_HANDLE_VALUE);
    OpenFailure failure;
    device_ = bus_->Open(path_, failure);
    ASSERT_NE(device_, nullptr) << "error " << failure.error;
  }

  void TearDown() override {
    device_.reset();
    if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
  }

  void DeviceSends(const std::string& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(server_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
  }

  std::string DeviceReceives() {
    char buffer[256];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(server_, buffer, sizeof buffer, &got, nullptr));
    return std::string(buffer, got);
  }

  // What the pipe holds in each direction before a writer has to wait for the reader.
  DWORD pipeBufferSize_ = 4096;
  std::unique_ptr<HidBus> bus_ = MakeWin32HidBus();
  std::string path_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
  std::unique_ptr<HidDevice> device_;
};

}  // namespace tarvex::platform
