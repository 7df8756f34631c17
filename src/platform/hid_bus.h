// The HID bus seam: look through the present interfaces, open one, move whole reports with
// bounded waits.
// Backends: Windows (SetupAPI and overlapped files), Linux hidraw, the in-process virtual
// vehicle, and a TCP connection to tarvex-sim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "wire/hid_report.h"

namespace tarvex::platform {

inline constexpr size_t kOutputReportSize = wire::kOutputReportSize;
inline constexpr size_t kInputReportSize = wire::kInputReportSize;

struct HidInterfaceInfo {
  std::string path;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

enum class IoStatus {
  kOk,
  kTimeout,  // nothing within the wait (the operation was cancelled); not a failure
  kFailed,
};

struct IoResult {
  IoStatus status = IoStatus::kFailed;
  // kFailed only: true when the call was refused at once (WriteFile/ReadFile failed), false when
  // it failed while pending or at completion (the wait or GetOverlappedResult failed).
  bool refusedAtOnce = false;
  // kFailed, and kTimeout of a write: the system error code for "(error %lu)".
  uint32_t error = 0;
  // kFailed only: the device is gone for good, so that no later read can succeed: unplugged
  // (ERROR_DEVICE_NOT_CONNECTED or ERROR_INVALID_HANDLE on Windows; ENODEV and its kin
  // elsewhere), or its connection reset, broken or ended.
  bool deviceGone = false;
  // kOk of a read: how many bytes the platform delivered.
  size_t got = 0;
};

class HidDevice {
 public:
  virtual ~HidDevice() = default;

  // Writes one whole output report, waiting at most timeoutMs; a write still pending then is
  // cancelled and its completion awaited before this returns (kTimeout with an error code). A
  // write that completed before the cancel took hold is on its way to the device: kOk.
  virtual IoResult WriteReport(const uint8_t (&report)[kOutputReportSize], uint32_t timeoutMs) = 0;

  // Reads at most one input report into `report` (zeroed by the caller), waiting at most
  // timeoutMs. A read still pending then is cancelled (kTimeout); one that completed before the
  // cancel took hold delivers its report (kOk), so no report is ever lost. Returns early when
  // Interrupt() was called since the previous read returned.
  virtual IoResult ReadReport(uint8_t (&report)[kInputReportSize], uint32_t timeoutMs) = 0;

  // Makes a ReadReport in progress, or the next one, return at once: kTimeout, or kOk with a
  // report that had arrived all the same. Thread-safe; used so that a poll never holds back a
  // queued message or a waiting command.
  virtual void Interrupt() = 0;
};

// Why Open failed: at the open itself, or while creating the read and write events.
struct OpenFailure {
  bool atEvents = false;
  uint32_t error = 0;
};

// What the visitor of an enumeration asks for after one interface: the next one, or no more.
enum class Visit { kNext, kStop };
using InterfaceVisitor = std::function<Visit(const HidInterfaceInfo&)>;

class HidBus {
 public:
  virtual ~HidBus() = default;

  // Goes through the present interfaces in the platform's stable order, one at a time: each is
  // probe-opened for reading and writing to read its ids, closed again, and handed to `visit`
  // (interfaces that cannot be probe-opened are skipped). Once `visit` returns kStop no further
  // interface is touched. False with a system error code when the list itself is not available.
  virtual bool Enumerate(const InterfaceVisitor& visit, uint32_t& error) = 0;

  // Opens `path` for overlapped report I/O; null with the reason on failure.
  virtual std::unique_ptr<HidDevice> Open(const std::string& path, OpenFailure& failure) = 0;

  // Why the last Enumerate found no device, naming the transport and the cause; empty when the
  // bus cannot tell (the caller then names the ids it looked for).
  virtual std::string AbsentReason() const { return {}; }
};

}  // namespace tarvex::platform
