// The device link: the opened HID device, its receive text, report transport, command
// transactions and the attach at open.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/hid_bus.h"

namespace tarvex {
class Library;
}

namespace tarvex::link {

class HidLink {
 public:
  static constexpr int32_t kRxCapacity = 256;

  explicit HidLink(Library& library) : lib_(library) {}
  ~HidLink();
  HidLink(const HidLink&) = delete;
  HidLink& operator=(const HidLink&) = delete;

  // Discovery and handles.
  bool FindHidDevicePath(std::string& path);
  bool OpenHidLink();
  void CloseHidLink();
  bool IsOpen() const;

  // Report transport and receive text.
  bool WriteDeviceBytes(const uint8_t* bytes, int32_t count);
  void PollInputReport();
  uint32_t ReadDeviceBytes(uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs);
  void AppendRxText(const uint8_t* bytes, int32_t count);
  void ResetRxText();  // RxCount 0 and RxText[0] zero
  // Cuts a poll in progress short (or the next one). Thread-safe.
  void InterruptPoll();

  // Command channel and attach.
  bool RunCommand(const std::string& command, uint32_t timeoutMs, std::string& answer);
  bool AttachDevice();

  char RxText[kRxCapacity + 1] = {};
  int32_t RxCount = 0;
  std::atomic<bool> DeviceLost{false};

 private:
  Library& lib_;
  std::unique_ptr<platform::HidBus> bus_;
  std::unique_ptr<platform::HidDevice> device_;
};

}  // namespace tarvex::link
