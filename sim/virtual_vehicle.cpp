#include "sim/virtual_vehicle.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "sim/table_model.h"
#include "wire/default_master_key.h"
#include "wire/wire_constants.h"

namespace tarvex::sim {
namespace {

using wire::kReportWithIdSize;
using wire::kReportWithoutIdSize;

}  // namespace

VirtualVehicle::VirtualVehicle(platform::Crypto& crypto, platform::Clock& clock)
    : clock_(clock),
      random_(crypto),
      model_(std::make_shared<TableModel>()),
      response_(device::ElmInterpreter::kMaxResponse),
      text_(device::ElmInterpreter::TextCapacityFor(device::ElmInterpreter::kMaxResponse)),
      core_(random_, &model_, output_,
            {response_.data(), response_.size(), text_.data(), text_.size()}) {
  core_.SetCommandHook(&commandHook_);
  uint8_t key[16];
  wire::BuildDefaultMasterKey(key);
  core_.SetMasterKey(key);
  platform::SecureZero(key, sizeof key);
}

VirtualVehicle::~VirtualVehicle() {
  for (auto& report : queue_) platform::SecureZero(report.bytes, sizeof report.bytes);
  platform::SecureZero(lastAnswer_.data(), lastAnswer_.size());
  platform::SecureZero(gathered_.data(), gathered_.size());
}

bool VirtualVehicle::AcceptOutputReport(const uint8_t* report, size_t size) {
  std::lock_guard lock(mutex_);
  if (unplugged_ || report == nullptr || size < 2) return true;
  bool writeSucceeds = true;
  if (failWriteAt_ && *failWriteAt_ == outputReports_) {
    failWriteAt_.reset();
    writeSucceeds = false;
  }
  ++outputReports_;
  if (!writeSucceeds && !failedWriteDelivered_) return false;

  wire::InputPayload payload;
  if (!wire::ParseOutputReport(report, size, payload)) return writeSucceeds;
  if (recordHost_) {
    hostReports_.emplace_back(report, report + std::min(size, platform::kOutputReportSize));
  }
  const auto before = core_.responder().HandshakeAwaits();
  core_.OnHostBytes(report + payload.offset, payload.length, clock_.NowMs());
  NoteHandshakeEnd(before, false);
  return writeSucceeds;
}

void VirtualVehicle::Note(std::string text, bool problem) {
  if (events_.size() >= kMaxEvents) events_.erase(events_.begin());
  events_.push_back({std::move(text), problem});
}

// A handshake that was waiting for the host and is no longer, without a session, failed. The
// host checks the device's proof first, so a host with another key stops right after it.
void VirtualVehicle::NoteHandshakeEnd(device::SecureResponder::Awaiting before, bool hostGone) {
  using Awaiting = device::SecureResponder::Awaiting;
  const Awaiting now = hostGone ? Awaiting::kNothing : core_.responder().HandshakeAwaits();
  if (before == Awaiting::kNothing || now != Awaiting::kNothing || core_.Established()) return;
  if (before == Awaiting::kHostProof) {
    Note(std::string("handshake failed after the device's proof: the host ") +
             (hostGone ? "left" : "sent no valid proof") + " (master key mismatch?)",
         true);
  } else {
    Note(std::string("handshake failed after the hello: the host ") +
             (hostGone ? "left" : "sent no nonce"),
         true);
  }
}

std::vector<VirtualVehicle::Event> VirtualVehicle::TakeEvents() {
  std::lock_guard lock(mutex_);
  std::vector<Event> taken;
  taken.swap(events_);
  return taken;
}

void VirtualVehicle::HostGone() {
  std::lock_guard lock(mutex_);
  NoteHandshakeEnd(core_.responder().HandshakeAwaits(), true);
}

void VirtualVehicle::Output::Send(const uint8_t* bytes, size_t length) {
  if (vehicle.gathering_) {
    vehicle.gathered_.insert(vehicle.gathered_.end(), bytes, bytes + length);
    return;
  }
  // Handshake replies and notices go out at once and whole.
  vehicle.QueueDeviceBytes(bytes, length, vehicle.clock_.NowMs(), 0);
}

void VirtualVehicle::Commands::OnCommandLine(device::DeviceCore&, const char* line, size_t length,
                                             bool secure, uint32_t) {
  vehicle.ExecuteLine(std::string(line, length), secure);
}

void VirtualVehicle::ExecuteLine(const std::string& line, bool secure) {
  if (recordHost_) commandLines_.push_back(line);
  const uint64_t index = commands_++;
  const std::vector<ScheduledFault> faults = TakeFaultsOf(schedule_, index);
  for (const ScheduledFault& fault : faults) {
    std::string shown;
    for (const char c : line.substr(0, 16)) shown += c >= 0x20 && c < 0x7F ? c : '?';
    Note(std::string("fault ") + DeviceFaultName(fault.kind) + " at command " +
             std::to_string(index + 1) + " (" + shown + ")",
         false);
  }
  const auto has = [&faults](DeviceFault kind) {
    return std::any_of(faults.begin(), faults.end(),
                       [kind](const ScheduledFault& f) { return f.kind == kind; });
  };
  if (has(DeviceFault::kConnectionReset)) {
    unplugged_ = true;
    return;
  }
  if (has(DeviceFault::kSilence)) silent_ = true;
  if (silent_) return;

  const std::string answer(core_.AnswerText(),
                           core_.Interpret(line.data(), line.size(), clock_.NowMs()));
  if (has(DeviceFault::kLockedNotice)) {
    QueueDeviceBytes(wire::kLockedNotice, sizeof wire::kLockedNotice, clock_.NowMs(), 0);
  } else if (has(DeviceFault::kReplayRecord)) {
    // Byte for byte what went out before: under the same session its records carry numbers the
    // host has already taken.
    QueueDeviceBytes(lastAnswer_.data(), lastAnswer_.size(), clock_.NowMs() + answerDelayMs_, 0);
  } else if (withholdNext_) {
    withholdNext_ = false;
    held_ = HeldAnswer{answer, secure};
  } else {
    if (held_) {
      // Sealed only now, so the late answer's record numbers follow the order of sending.
      HeldAnswer late = std::move(*held_);
      held_.reset();
      DeliverAnswer(late.text, late.secure, answerSplit_);
    }
    if (secure && has(DeviceFault::kBadTag)) core_.responder().CorruptNextTag();
    if (secure && has(DeviceFault::kSkipSequence)) core_.responder().SkipSequenceNumber();
    size_t split = answerSplit_;
    for (const ScheduledFault& f : faults) {
      if (f.kind == DeviceFault::kCutRecord) split = f.cutAfter;
    }
    DeliverAnswer(answer, secure, split);
  }
  for (const ScheduledFault& f : faults) {
    if (f.kind != DeviceFault::kPlainText) continue;
    // Plain text where only records may come: what a device without the key would send.
    const std::string text = f.text.empty() ? answer : f.text + "\r\r>";
    QueueDeviceBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                     clock_.NowMs() + answerDelayMs_, 0);
  }
}

void VirtualVehicle::DeliverAnswer(const std::string& text, bool secure, size_t split) {
  const uint32_t readyAt = clock_.NowMs() + answerDelayMs_;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  platform::SecureZero(lastAnswer_.data(), lastAnswer_.size());
  lastAnswer_.clear();
  if (!secure) {
    lastAnswer_.assign(bytes, bytes + text.size());
    QueueDeviceBytes(bytes, text.size(), readyAt, split);
    return;
  }
  gathering_ = true;
  gathered_.clear();
  core_.SendAnswer(text.data(), text.size(), true);
  gathering_ = false;
  // Nothing to send when the session ended meanwhile.
  if (!gathered_.empty()) {
    lastAnswer_ = gathered_;
    QueueDeviceBytes(gathered_.data(), gathered_.size(), readyAt, split);
  }
  platform::SecureZero(gathered_.data(), gathered_.size());
}

void VirtualVehicle::QueueDeviceBytes(const uint8_t* bytes, size_t length, uint32_t readyAt,
                                      size_t split) {
  size_t offset = 0;
  while (offset < length) {
    const size_t limit = split > 0 && offset < split ? std::min(length, split) : length;
    const size_t n = std::min(kMaxReportPayload, limit - offset);
    QueueReport(bytes + offset, n, readyAt);
    offset += n;
  }
}

void VirtualVehicle::QueueReport(const uint8_t* payload, size_t length, uint32_t readyAt) {
  if (silent_) return;
  if (queue_.size() >= kMaxQueuedReports) {
    platform::SecureZero(queue_.front().bytes, sizeof queue_.front().bytes);
    queue_.pop_front();
  }
  PendingReport& report = queue_.emplace_back();
  report.readyAt = readyAt;
  const size_t at = reportId_ ? 1 : 0;
  report.bytes[at] = static_cast<uint8_t>(length);
  std::memcpy(report.bytes + at + 1, payload, length);
  report.got = reportId_ ? kReportWithIdSize : kReportWithoutIdSize;
}

bool VirtualVehicle::TakeInputReport(uint8_t (&report)[platform::kInputReportSize], size_t& got) {
  std::lock_guard lock(mutex_);
  if (unplugged_ || queue_.empty()) return false;
  PendingReport& front = queue_.front();
  if (platform::TickDiff(clock_.NowMs(), front.readyAt) < 0) return false;
  std::memcpy(report, front.bytes, sizeof report);
  got = front.got;
  platform::SecureZero(front.bytes, sizeof front.bytes);
  queue_.pop_front();
  return true;
}

void VirtualVehicle::InjectInputReport(const uint8_t* bytes, size_t got) {
  std::lock_guard lock(mutex_);
  if (queue_.size() >= kMaxQueuedReports) queue_.pop_front();
  PendingReport& report = queue_.emplace_back();
  report.readyAt = clock_.NowMs();
  report.got = std::min(got, sizeof report.bytes);
  if (bytes != nullptr) std::memcpy(report.bytes, bytes, report.got);
}

void VirtualVehicle::InjectText(const std::string& text) {
  std::lock_guard lock(mutex_);
  QueueDeviceBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), clock_.NowMs(), 0);
}

uint16_t VirtualVehicle::VendorId() const {
  std::lock_guard lock(mutex_);
  return vendorId_;
}

uint16_t VirtualVehicle::ProductId() const {
  std::lock_guard lock(mutex_);
  return productId_;
}

bool VirtualVehicle::Unplugged() const {
  std::lock_guard lock(mutex_);
  return unplugged_;
}

bool VirtualVehicle::SecureSessionEstablished() const {
  std::lock_guard lock(mutex_);
  return core_.Established();
}

size_t VirtualVehicle::QueuedInputReports() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void VirtualVehicle::SetIds(uint16_t vendorId, uint16_t productId) {
  std::lock_guard lock(mutex_);
  vendorId_ = vendorId;
  productId_ = productId;
}

void VirtualVehicle::SetMasterKey(const uint8_t key[16]) {
  std::lock_guard lock(mutex_);
  core_.SetMasterKey(key);
}

void VirtualVehicle::SetModel(std::shared_ptr<VehicleModel> model) {
  std::lock_guard lock(mutex_);
  model_.SetModel(std::move(model));
}

void VirtualVehicle::SetReportIdInInputReports(bool on) {
  std::lock_guard lock(mutex_);
  reportId_ = on;
}

void VirtualVehicle::SetAnswerDelayMs(uint32_t delayMs) {
  std::lock_guard lock(mutex_);
  answerDelayMs_ = delayMs;
}

void VirtualVehicle::WithholdNextAnswer() {
  std::lock_guard lock(mutex_);
  withholdNext_ = true;
}

void VirtualVehicle::SetPidError(uint8_t mode, uint8_t pid, const std::string& text) {
  std::lock_guard lock(mutex_);
  model_.SetPidError(mode, pid, text);
}

void VirtualVehicle::SetAnswerSplit(size_t firstReportBytes) {
  std::lock_guard lock(mutex_);
  answerSplit_ = firstReportBytes;
}

void VirtualVehicle::ScheduleFault(const ScheduledFault& fault) {
  std::lock_guard lock(mutex_);
  schedule_.emplace_back(commands_ + fault.afterCommands, fault);
}

void VirtualVehicle::SendLockedNoticeForNextCommand() {
  ScheduledFault fault;
  fault.kind = DeviceFault::kLockedNotice;
  ScheduleFault(fault);
}

void VirtualVehicle::CorruptNextTag() {
  ScheduledFault fault;
  fault.kind = DeviceFault::kBadTag;
  ScheduleFault(fault);
}

void VirtualVehicle::SetSilent(bool on) {
  std::lock_guard lock(mutex_);
  silent_ = on;
}

void VirtualVehicle::FailWriteAfterReports(uint32_t reports, bool delivered) {
  std::lock_guard lock(mutex_);
  failWriteAt_ = outputReports_ + reports;
  failedWriteDelivered_ = delivered;
}

void VirtualVehicle::SetLegacyFirmware(bool on) {
  std::lock_guard lock(mutex_);
  core_.SetSecureLink(!on);
}

void VirtualVehicle::SetNoElmBanner(bool on) {
  std::lock_guard lock(mutex_);
  core_.interpreter().SetBanner(on ? kForeignBanner : device::ElmInterpreter::kDefaultBanner);
}

void VirtualVehicle::SetUnplugged(bool on) {
  std::lock_guard lock(mutex_);
  unplugged_ = on;
}

void VirtualVehicle::RecordHostTraffic(bool on) {
  std::lock_guard lock(mutex_);
  recordHost_ = on;
}

std::vector<std::vector<uint8_t>> VirtualVehicle::HostReports() const {
  std::lock_guard lock(mutex_);
  return hostReports_;
}

std::vector<std::string> VirtualVehicle::CommandLines() const {
  std::lock_guard lock(mutex_);
  return commandLines_;
}

}  // namespace tarvex::sim
