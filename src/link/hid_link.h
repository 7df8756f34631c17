// The device link: the opened HID device, its receive text, report transport, command
// transactions, the secure link over it and the open and close sequences.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "config/last_error.h"
#include "config/settings.h"
#include "config/trace_log.h"
#include "link/command_channel.h"
#include "link/device_io_gate.h"
#include "platform/annotated_mutex.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/hid_bus.h"
#include "platform/platform.h"
#include "secure/secure_link.h"

namespace tarvex::link {

// What the link uses, owned by whoever builds it and outliving it.
struct LinkServices {
  platform::Clock& clock;
  platform::Crypto& crypto;
  // Chooses the bus for settings.Transport at each open.
  const platform::BusFactory& buses;
  // Read only: ids, transport, the secure link's switches and key, the pace.
  const config::Settings& settings;
  config::TraceLog& log;
  config::LastError& lastError;
  DeviceIoGate& gate;
};

class HidLinkTestPeer;

// Locking: I/O on the device, the receive text (RxText, RxCount) and the secure link are used by
// one thread at a time. From open to close that is whoever holds the DeviceIoGate: a command
// transaction (RunCommand takes it) or a reader's poll; outside, the opening or closing thread.
// Device(), InterruptPoll() and DeviceLost() are safe from any thread.
class HidLink final : public CommandChannel {
 public:
  static constexpr int32_t kRxCapacity = 256;
  // How long one poll waits for an input report at most.
  static constexpr uint32_t kPollWaitMs = 50;

  explicit HidLink(const LinkServices& services)
      : s_(services), secure_(services.crypto, services.clock) {}
  ~HidLink() override;
  HidLink(const HidLink&) = delete;
  HidLink& operator=(const HidLink&) = delete;

  // What PassThruOpen does to the link before it loads the settings: the device closed, the
  // receive text emptied, the secure link off and the loss of a former device forgotten.
  void ResetForOpen();
  // What PassThruClose does to the link: with the device taken from any reader, the secure link
  // off and the device closed.
  void CloseForSession();
  // Unloading: the session and the master key erased.
  void EraseSecrets();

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

  // Command channel and attach. RunCommand holds the gate for the whole transaction, its
  // pacing sleep included.
  bool RunCommand(const std::string& command, uint32_t timeoutMs, std::string& answer) override;
  bool AttachDevice();
  // Takes the gate for a command transaction (see DeviceIoGate::LockForCommand).
  std::unique_lock<std::mutex> LockDeviceForCommand();

  // The secure session over this link: drain, then the handshake with the link's transport.
  bool EstablishSecureSession();
  bool SecureLinkActive() const;
  // The secure link was in use and its session has ended (a rejected record, a locked notice, a
  // failed write): device input cannot be trusted until a new handshake completes, so it is
  // discarded, and no transaction can receive an answer.
  bool SecureLinkDropped() const;
  // A write failed and no write has got through since (or the device is gone).
  bool DeviceLost() const { return deviceLost_; }

  // The handshake's ByteWriter and ByteReader; the context is the HidLink.
  static bool WriteBytesCallback(const uint8_t* bytes, uint32_t length, void* context);
  static uint32_t ReadBytesCallback(uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs,
                                    void* context);

 private:
  friend class HidLinkTestPeer;

  // The open device, or null. Shared so that InterruptPoll on another thread never reaches a
  // device that CloseHidLink is destroying.
  std::shared_ptr<platform::HidDevice> Device() const;
  // A read or write found the device gone for good (unplugged, connection reset or ended).
  void MarkGone();
  bool SendCommandLine(const std::string& command);
  // The text as host records, each written whole before the next is sealed.
  bool SendSecureText(const uint8_t* text, uint32_t length);
  bool AwaitPrompt(uint32_t timeoutMs, std::string& answer);
  bool TakeAnswerUpToPrompt(std::string& answer);

  LinkServices s_;
  secure::SecureLink secure_;
  char rxText_[kRxCapacity + 1] = {};
  int32_t rxCount_ = 0;
  std::atomic<bool> deviceLost_{false};
  std::unique_ptr<platform::HidBus> bus_;
  mutable platform::Mutex deviceMutex_;  // guards device_ itself, not I/O on it
  std::shared_ptr<platform::HidDevice> device_ TARVEX_GUARDED_BY(deviceMutex_);
  // Set while the open device is gone: polls return at once, so nobody waits on (or logs the
  // failure of) a device that cannot answer. Cleared by the next open or a write that gets
  // through.
  std::atomic<bool> gone_{false};
  // The write failure of this loss has been logged; later ones of the same loss are not.
  bool goneWriteLogged_ = false;
};

}  // namespace tarvex::link
