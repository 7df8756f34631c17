// The device link: the opened HID device, its receive text, report transport, command
// transactions and the attach at open.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/hid_bus.h"

namespace tarvex {
class Library;
}

namespace tarvex::link {

class HidLink {
 public:
  static constexpr int32_t kRxCapacity = 256;
  // How long one poll waits for an input report at most.
  static constexpr uint32_t kPollWaitMs = 50;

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
  // Waits up to waitMs (at most kPollWaitMs) for one input report.
  void PollInputReport(uint32_t waitMs = kPollWaitMs);
  uint32_t ReadDeviceBytes(uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs);
  void AppendRxText(const uint8_t* bytes, int32_t count);
  void ResetRxText();  // RxCount 0 and RxText[0] zero
  // Cuts a poll in progress short (or the next one). Thread-safe.
  void InterruptPoll();
  // What a poll does with one received report of `got` bytes: the log line, the validity
  // rules, and its payload into the record parser or RxText.
  void AcceptInputReport(const uint8_t* report, size_t got);

  // Command channel and attach.
  bool RunCommand(const std::string& command, uint32_t timeoutMs, std::string& answer);
  bool AttachDevice();

  // The secure link's ByteWriter, ByteReader and RecordSink; the context is the HidLink.
  static bool WriteBytesCallback(const uint8_t* bytes, uint32_t length, void* context);
  static uint32_t ReadBytesCallback(uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs,
                                    void* context);
  static void RxTextSink(const uint8_t* bytes, uint32_t length, void* context);

  char RxText[kRxCapacity + 1] = {};
  int32_t RxCount = 0;
  std::atomic<bool> DeviceLost{false};

 private:
  // The open device, or null. Shared so that InterruptPoll on another thread never reaches a
  // device that CloseHidLink is destroying.
  std::shared_ptr<platform::HidDevice> Device() const;
  // A read or write found the device gone for good (unplugged, connection reset or ended).
  void MarkGone();
  bool SendCommandLine(const std::string& command);
  bool AwaitPrompt(uint32_t timeoutMs, std::string& answer);
  bool TakeAnswerUpToPrompt(std::string& answer);

  Library& lib_;
  std::unique_ptr<platform::HidBus> bus_;
  mutable std::mutex deviceMutex_;  // guards device_ itself, not I/O on it
  std::shared_ptr<platform::HidDevice> device_;
  // Set while the open device is gone: polls return at once, so nobody waits on (or logs the
  // failure of) a device that cannot answer. Cleared by the next open or a write that gets
  // through.
  std::atomic<bool> gone_{false};
  // The write failure of this loss has been logged; later ones of the same loss are not.
  bool goneWriteLogged_ = false;
};

}  // namespace tarvex::link
