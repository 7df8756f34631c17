// The virtual vehicle: the device core (handshake, secure records, command text, vehicle model)
// behind the device's side of the HID reports, with fault switches for tests.
//
// It is driven from the host side one report at a time: AcceptOutputReport takes an output
// report as the host wrote it and processes it at once; the input reports the device sends in
// return are queued with a ready time from the clock (now, or now plus the answer delay) and
// handed out by TakeInputReport once that time has come. Any transport can carry them: the
// in-process HID bus, or a TCP server. All members are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/core/device_core.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/hid_bus.h"
#include "sim/core_model.h"
#include "sim/device_fault.h"
#include "sim/secure_responder.h"
#include "sim/vehicle_model.h"
#include "wire/hid_report.h"
#include "wire/wire_constants.h"

namespace tarvex::sim {

class VirtualVehicle {
 public:
  static constexpr uint16_t kDefaultVendorId = wire::kDefaultVendorId;
  static constexpr uint16_t kDefaultProductId = wire::kDefaultProductId;
  // Input reports beyond this are dropped oldest first, as a device's full send buffer would.
  static constexpr size_t kMaxQueuedReports = 1024;
  static constexpr size_t kMaxReportPayload = wire::kMaxReportPayload;
  // Characters of one command line kept; the rest of a longer line is ignored.
  static constexpr size_t kMaxLine = device::ElmInterpreter::kMaxLine;
  // A host record whose next report comes later than this is abandoned, so a hello after a
  // write that failed part-way is seen as one.
  static constexpr uint32_t kHostMessageGapMs = device::DeviceCore::kHostMessageGapMs;

  // The vehicle starts with the default table model, the build's default master key, the
  // default ids, input reports with a report id, and no faults.
  VirtualVehicle(platform::Crypto& crypto, platform::Clock& clock);
  ~VirtualVehicle();
  VirtualVehicle(const VirtualVehicle&) = delete;
  VirtualVehicle& operator=(const VirtualVehicle&) = delete;

  // --- The host side.

  // One output report as written: report id, length byte, payload, padding. Reports with a
  // length byte outside 1 to 63 are ignored, as are bytes beyond `size`. False when a write
  // fault (FailWriteAfterReports) makes the host's write of this report fail.
  bool AcceptOutputReport(const uint8_t* report, size_t size);
  // The oldest queued input report once its ready time has come. `got` is the number of bytes
  // the platform delivers: 65 with a report id, 64 without.
  bool TakeInputReport(uint8_t (&report)[platform::kInputReportSize], size_t& got);
  // Queues the `got` bytes at `bytes` (at most kInputReportSize are taken) as the next input
  // report, ready now: lets tests feed the host reports of any shape.
  void InjectInputReport(const uint8_t* bytes, size_t got);
  // Queues `text` as plain device text now, in as many reports as it needs.
  void InjectText(const std::string& text);

  platform::Clock& clock() const { return clock_; }
  uint16_t VendorId() const;
  uint16_t ProductId() const;
  bool Unplugged() const;
  bool SecureSessionEstablished() const;
  size_t QueuedInputReports() const;

  // --- Setup.

  void SetIds(uint16_t vendorId, uint16_t productId);
  void SetMasterKey(const uint8_t key[16]);
  void SetModel(std::shared_ptr<VehicleModel> model);
  // Input reports start with report id 0 (true) or with the length byte (false).
  void SetReportIdInInputReports(bool on);

  // --- Faults.

  // Command answers become ready this long after the command arrived.
  void SetAnswerDelayMs(uint32_t delayMs);
  // The answer to the next command is held back and sent just before the answer to the
  // command after it, as a late answer the host finds first.
  void WithholdNextAnswer();
  // Answers `text` ("NO DATA", "CAN ERROR", ...) to this mode and PID; "" removes it.
  void SetPidError(uint8_t mode, uint8_t pid, const std::string& text);
  // The device bytes of every answer are cut after byte `firstReportBytes` into separate input
  // reports (device records split across reports); 0 switches it off.
  void SetAnswerSplit(size_t firstReportBytes);
  // The fault hits the command after `fault.afterCommands` more commands (0: the next one). Any
  // number of faults may be scheduled, several for the same command: the locked notice or a
  // replay take the answer's place, bad-tag, skip-seq and cut-record change its records (a plain
  // answer has none to change), plain text follows it, silence and reset end the device's part.
  void ScheduleFault(const ScheduledFault& fault);
  // The next command is answered with the device locked notice and nothing else.
  void SendLockedNoticeForNextCommand();
  // The next device record carries a wrong tag.
  void CorruptNextTag();
  // A silent device takes everything in and sends nothing (hung firmware).
  void SetSilent(bool on);
  // The host's write of the output report after `reports` more fails with a time-out, once;
  // the device takes that report all the same when `delivered` (a write that completed just as
  // its wait ran out), or loses it.
  void FailWriteAfterReports(uint32_t reports, bool delivered);
  // Firmware without the secure link: host bytes are all command text; a hello is answered
  // like unknown text.
  void SetLegacyFirmware(bool on);
  // ATZ identifies the device without "ELM327".
  void SetNoElmBanner(bool on);
  // Every read and write fails as device gone, and the device is not listed.
  void SetUnplugged(bool on);

  // --- Events a log should tell, oldest first: "handshake failed: ...", "fault reset at
  // command 6 (010D)". At most kMaxEvents are kept until taken, the oldest given up first.
  static constexpr size_t kMaxEvents = 64;
  struct Event {
    std::string text;
    bool problem = false;  // something went wrong (a failed handshake), not a fault asked for
  };
  std::vector<Event> TakeEvents();
  // The host went away: a handshake it left half-way is told as failed.
  void HostGone();

  // --- Observation.

  // Keeps a copy of every output report and every command line taken from now on (off by
  // default, so a long-running vehicle does not grow).
  void RecordHostTraffic(bool on);
  std::vector<std::vector<uint8_t>> HostReports() const;
  std::vector<std::string> CommandLines() const;

 private:
  struct PendingReport {
    uint32_t readyAt = 0;
    size_t got = 0;
    uint8_t bytes[platform::kInputReportSize] = {};
  };
  struct HeldAnswer {
    std::string text;
    bool secure = false;
  };

  // The core's bytes and lines, back into the vehicle (under mutex_, as the core runs there).
  struct Output final : device::DeviceCore::Port {
    explicit Output(VirtualVehicle& v) : vehicle(v) {}
    void Send(const uint8_t* bytes, size_t length) override;
    VirtualVehicle& vehicle;
  };
  struct Commands final : device::DeviceCore::CommandHook {
    explicit Commands(VirtualVehicle& v) : vehicle(v) {}
    void OnCommandLine(device::DeviceCore& core, const char* line, size_t length, bool secure,
                       uint32_t nowMs) override;
    VirtualVehicle& vehicle;
  };

  // REQUIRES: mutex_ held, for all of these.
  void Note(std::string text, bool problem);
  void NoteHandshakeEnd(device::SecureResponder::Awaiting before, bool hostGone);
  void ExecuteLine(const std::string& line, bool secure);
  void DeliverAnswer(const std::string& text, bool secure, size_t split);
  void QueueDeviceBytes(const uint8_t* bytes, size_t length, uint32_t readyAt, size_t split);
  void QueueReport(const uint8_t* payload, size_t length, uint32_t readyAt);

  mutable std::mutex mutex_;
  platform::Clock& clock_;
  PlatformRandom random_;
  CoreModel model_;
  std::vector<uint8_t> response_;
  std::vector<char> text_;
  Output output_{*this};
  Commands commandHook_{*this};
  device::DeviceCore core_;
  // While an answer is sealed, its records are gathered here instead of queued.
  bool gathering_ = false;
  std::vector<uint8_t> gathered_;
  std::deque<PendingReport> queue_;

  uint16_t vendorId_ = kDefaultVendorId;
  uint16_t productId_ = kDefaultProductId;
  bool reportId_ = true;

  uint32_t answerDelayMs_ = 0;
  bool withholdNext_ = false;
  std::optional<HeldAnswer> held_;
  size_t answerSplit_ = 0;
  bool unplugged_ = false;
  bool silent_ = false;

  // Commands executed so far, and the faults waiting for theirs (by its index in that count).
  uint64_t commands_ = 0;
  FaultSchedule schedule_;
  // The device bytes of the last answer, for a replay.
  std::vector<uint8_t> lastAnswer_;

  uint64_t outputReports_ = 0;
  std::optional<uint64_t> failWriteAt_;
  bool failedWriteDelivered_ = false;

  std::vector<Event> events_;

  bool recordHost_ = false;
  std::vector<std::vector<uint8_t>> hostReports_;
  std::vector<std::string> commandLines_;
};

}  // namespace tarvex::sim
