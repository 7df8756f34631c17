// Moving bytes in HID reports: 63-byte payloads out, input reports in, the receive text (device
// text held in arrival order until somebody takes it) and the device-lost flag.
#include <algorithm>
#include <cstring>
#include <limits>

#include "link/hid_link.h"
#include "wire/hid_report.h"

namespace tarvex::link {
namespace {

constexpr uint32_t kWriteWaitMs = 2000;
constexpr uint32_t kReadRetrySleepMs = 5;
constexpr int32_t kMaxReportPayload = static_cast<int32_t>(wire::kMaxReportPayload);

}  // namespace

bool HidLink::WriteDeviceBytes(const uint8_t* bytes, int32_t count) {
  const std::shared_ptr<platform::HidDevice> device = Device();
  if (!device) return false;
  if (count <= 0) {
    deviceLost_ = false;
    return true;
  }
  uint8_t report[platform::kOutputReportSize];
  for (int32_t offset = 0; offset < count;) {
    const int32_t length = std::min(count - offset, kMaxReportPayload);
    std::memset(report, 0, sizeof report);
    report[1] = static_cast<uint8_t>(length);
    std::memcpy(report + 2, bytes + offset, static_cast<size_t>(length));
    const platform::IoResult result = device->WriteReport(report, kWriteWaitMs);
    // The report may have carried a handshake nonce or proof.
    platform::SecureZero(report, sizeof report);
    if (result.status != platform::IoStatus::kOk) {
      const auto error = static_cast<unsigned long>(result.error);
      const bool gone = result.status == platform::IoStatus::kFailed && result.deviceGone;
      // Every periodic message tries its write again: one line per loss is enough.
      const bool logged = gone && goneWriteLogged_;
      if (result.status == platform::IoStatus::kFailed && result.refusedAtOnce) {
        s_.lastError.SetLastErrorText("HID write failed (error %lu)", error);
        if (!logged) s_.log.Trace("[tx ] WriteFile error %lu\n", error);
      } else {
        s_.lastError.SetLastErrorText("HID write timeout/failed (error %lu)", error);
        if (!logged) s_.log.Trace("[tx ] WriteFile wait/result error %lu\n", error);
      }
      if (gone) {
        MarkGone();
        goneWriteLogged_ = true;
      }
      deviceLost_ = true;
      return false;
    }
    offset += length;
  }
  // The device took every report, so it is there after all.
  gone_ = false;
  goneWriteLogged_ = false;
  deviceLost_ = false;
  return true;
}

void HidLink::MarkGone() {
  gone_ = true;
  deviceLost_ = true;
}

void HidLink::PollInputReport(uint32_t waitMs) {
  const std::shared_ptr<platform::HidDevice> device = Device();
  // A gone device is not asked again: its failure was logged once, and a wait on it ends now.
  if (!device || gone_) return;
  if (rxCount_ >= kRxCapacity) ResetRxText();
  uint8_t report[platform::kInputReportSize] = {};
  const platform::IoResult result = device->ReadReport(report, std::min(waitMs, kPollWaitMs));
  switch (result.status) {
    case platform::IoStatus::kTimeout:
      return;
    case platform::IoStatus::kFailed:
      if (result.refusedAtOnce) {
        s_.log.Trace("[rx ] ReadFile error %lu\n", static_cast<unsigned long>(result.error));
      } else {
        s_.log.Trace("[rx ] GetOverlappedResult error %lu\n",
                     static_cast<unsigned long>(result.error));
      }
      if (result.deviceGone) MarkGone();
      return;
    case platform::IoStatus::kOk:
      break;
  }
  AcceptInputReport(report, std::min(result.got, sizeof report));
  platform::SecureZero(report, sizeof report);
}

void HidLink::AcceptInputReport(const uint8_t* report, size_t got) {
  s_.log.Trace("[rx ] report got=%lu f0=%02X f1=%02X\n", static_cast<unsigned long>(got),
               got > 0 ? report[0] : 0, got > 1 ? report[1] : 0);
  wire::InputPayload payload;
  if (!wire::ParseInputReport(report, got, payload)) return;
  const uint8_t* bytes = report + payload.offset;
  if (SecureLinkActive()) {
    // Records open straight into the receive text.
    uint32_t textLength = static_cast<uint32_t>(rxCount_);
    const bool kept =
        secure_.OpenDeviceBytes(bytes, payload.length, reinterpret_cast<uint8_t*>(rxText_),
                                static_cast<uint32_t>(kRxCapacity), textLength);
    rxCount_ = static_cast<int32_t>(textLength);
    rxText_[rxCount_] = '\0';
    if (!kept) {
      s_.log.Trace("[sec] link dropped (device locked / tag / seq mismatch)\n");
      // Nothing received before the drop becomes an answer: the transaction fails, and the
      // next handshake starts from an empty text anyway.
      ResetRxText();
    }
  } else if (!SecureLinkDropped()) {
    AppendRxText(bytes, static_cast<int32_t>(payload.length));
  }
  // Otherwise the payload is discarded: plain text from a device that dropped the secure link
  // (or from whoever took its place) must never be read as an answer.
  s_.log.Trace("[rx ] %.128s\n", rxText_);
}

uint32_t HidLink::ReadDeviceBytes(uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs) {
  platform::Clock& clock = s_.clock;
  const uint32_t start = clock.NowMs();
  for (;;) {
    PollInputReport();
    if (rxCount_ > 0) {
      const auto held = static_cast<uint32_t>(rxCount_);
      const uint32_t n = std::min(held, capacity);
      std::memcpy(buffer, rxText_, n);
      std::memmove(rxText_, rxText_ + n, held - n);
      // Handshake bytes pass through here: nothing of them stays behind the new end.
      platform::SecureZero(rxText_ + (held - n), n);
      rxCount_ = static_cast<int32_t>(held - n);
      rxText_[rxCount_] = '\0';
      return n;
    }
    if (gone_ || platform::TicksSince(clock.NowMs(), start) >= timeoutMs) return 0;
    clock.SleepMs(kReadRetrySleepMs);
  }
}

bool HidLink::WriteBytesCallback(const uint8_t* bytes, uint32_t length, void* context) {
  // Records are at most 257 bytes, far below the int32_t range of the writer.
  if (length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return false;
  return static_cast<HidLink*>(context)->WriteDeviceBytes(bytes, static_cast<int32_t>(length));
}

uint32_t HidLink::ReadBytesCallback(uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs,
                                    void* context) {
  return static_cast<HidLink*>(context)->ReadDeviceBytes(buffer, capacity, timeoutMs);
}

void HidLink::AppendRxText(const uint8_t* bytes, int32_t count) {
  // What does not fit is lost.
  const int32_t n = std::min(count, kRxCapacity - rxCount_);
  if (n <= 0) return;
  std::memcpy(rxText_ + rxCount_, bytes, static_cast<size_t>(n));
  rxCount_ += n;
  rxText_[rxCount_] = '\0';
}

void HidLink::ResetRxText() {
  rxCount_ = 0;
  rxText_[0] = '\0';
}

}  // namespace tarvex::link
