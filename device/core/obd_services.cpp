#include "device/core/obd_services.h"

#include <algorithm>
#include <iterator>

namespace tarvex::device {
namespace {

// A response grows byte by byte; what does not fit is dropped.
class Out {
 public:
  Out(uint8_t* data, size_t capacity) : data_(data), capacity_(capacity) {}
  void Put(uint8_t byte) {
    if (length_ < capacity_) data_[length_++] = byte;
  }
  void Word(double value) {
    const long word = std::clamp(static_cast<long>(value + 0.5), 0L, 65535L);
    Put(static_cast<uint8_t>(word >> 8));
    Put(static_cast<uint8_t>(word & 0xFF));
  }
  void Long(uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) Put(static_cast<uint8_t>(value >> shift));
  }
  uint8_t* end() { return data_ + length_; }
  size_t room() const { return capacity_ - length_; }
  void Grow(size_t n) { length_ += std::min(n, room()); }
  size_t length() const { return length_; }
  void Truncate(size_t length) { length_ = std::min(length, length_); }
  void Set(size_t at, uint8_t byte) {
    if (at < length_) data_[at] = byte;
  }

 private:
  uint8_t* data_;
  size_t capacity_;
  size_t length_ = 0;
};

// Mode 01 PIDs that follow the trouble codes.
bool IsCodePid(uint8_t pid) {
  return pid == 0x01 || pid == 0x21 || pid == 0x30 || pid == 0x31 || pid == 0x4D || pid == 0x4E;
}

// The PIDs a freeze frame holds beside PID 02, ascending.
constexpr uint8_t kFreezePids[] = {0x03, 0x04, 0x05, 0x06, 0x07, 0x0B, 0x0C, 0x0D, 0x0E,
                                   0x0F, 0x10, 0x11, 0x1F, 0x2F, 0x33, 0x42, 0x46, 0x5C};

// The transmission's identification for mode 09.
constexpr char kTransmissionCalibrationId[] = "TVXT2010CAL00004";
constexpr uint32_t kTransmissionCvn = 0x1C0FFEE5;
constexpr char kTransmissionName[] = "TCM\0-TransmissionCtl";

void PutSupportBits(Out& out, uint8_t base, const uint8_t* pids, size_t count) {
  uint32_t bits = 0;
  for (size_t i = 0; i < count; ++i) {
    const int offset = pids[i] - base;
    if (offset >= 1 && offset <= 32) bits |= 1u << (32 - offset);
    if (offset > 32) bits |= 1u;
  }
  out.Long(bits);
}

void PutStatus(const ObdEcu& e, Out& out) {
  using namespace dtc_status;
  uint8_t confirmed = 0;
  for (size_t i = 0; i < e.dtcs.count(); ++i) {
    if (e.dtcs.definition(i).ecu == e.ecu && (e.dtcs.status(i) & kConfirmed) != 0) ++confirmed;
  }
  const bool mil = e.dtcs.MilOn(e.ecu);
  out.Put(static_cast<uint8_t>((mil ? 0x80 : 0) | std::min<uint8_t>(confirmed, 0x7F)));
  if (e.ecu != EcuIndex::kEngine) {
    // No monitors of its own: the comprehensive components only, complete.
    out.Put(0x04);
    out.Put(0x00);
    out.Put(0x00);
    return;
  }
  out.Put(0x07);
  out.Put(0x65);
  out.Put(0x00);
}

// PIDs 01, 21, 30, 31, 4D and 4E from the codes' state.
void PutCodePid(const ObdEcu& e, uint8_t pid, uint32_t nowMs, Out& out) {
  const DtcStore::SinceClear since = e.dtcs.Counters(e.ecu, nowMs);
  switch (pid) {
    case 0x01: {
      const size_t at = out.length();
      PutStatus(e, out);
      // Byte D: the supported non-continuous monitors not yet complete since the clear.
      if (e.ecu == EcuIndex::kEngine && !since.monitorsComplete && out.length() == at + 4) {
        out.Truncate(at + 3);
        out.Put(0x65);
      }
      return;
    }
    case 0x21:
      return out.Word(std::min(since.milDistanceKm, 65535.0));
    case 0x30:
      return out.Put(since.warmUps);
    case 0x31:
      return out.Word(std::min(since.distanceKm, 65535.0));
    case 0x4D:
      return out.Word(std::min(since.milMinutes, 65535.0));
    case 0x4E:
      return out.Word(std::min(since.minutes, 65535.0));
    default:
      return;
  }
}

// Mode 01, up to six PIDs in one request: each answered PID with its data.
void CurrentData(const ObdEcu& e, const uint8_t* pids, size_t count, uint32_t nowMs, Out& out) {
  const size_t start = out.length();
  for (size_t i = 0; i < count && i < 6; ++i) {
    const uint8_t pid = pids[i];
    const size_t before = out.length();
    out.Put(pid);
    bool answered = false;
    if (e.ecu != EcuIndex::kEngine) {
      if (pid == 0x00) {
        const uint8_t supported[] = {0x01};
        PutSupportBits(out, 0x00, supported, 1);
        answered = true;
      } else if (pid == 0x01) {
        PutStatus(e, out);
        answered = true;
      }
    } else if (IsCodePid(pid) && !e.model.Overridden(0x01, pid)) {
      PutCodePid(e, pid, nowMs, out);
      answered = true;
    } else {
      size_t length = 0;
      answered = e.model.Answer(0x01, pid, nowMs, out.end(), out.room(), length);
      out.Grow(length);
    }
    if (!answered) out.Truncate(before);
  }
  if (out.length() == start) out.Truncate(0);
}

// Mode 02: PID and frame number pairs.
void FreezeData(const ObdEcu& e, const uint8_t* request, size_t length, Out& out) {
  const FreezeFrame& frame = e.dtcs.freezeFrame(e.ecu);
  const size_t start = out.length();
  for (size_t i = 0; i + 1 < length && i < 12; i += 2) {
    const uint8_t pid = request[i];
    const uint8_t number = request[i + 1];
    if (number != 0x00) continue;  // one frame only
    const size_t before = out.length();
    out.Put(pid);
    out.Put(number);
    bool answered = true;
    if (pid == 0x00) {
      uint8_t supported[1 + sizeof kFreezePids] = {0x02};
      size_t count = 1;
      if (e.ecu == EcuIndex::kEngine) {
        for (const uint8_t p : kFreezePids) supported[count++] = p;
      }
      PutSupportBits(out, 0x00, supported, count);
    } else if (pid == 0x02) {
      // No frame stored reads as code 0000.
      out.Put(static_cast<uint8_t>(frame.stored ? frame.code >> 8 : 0));
      out.Put(static_cast<uint8_t>(frame.stored ? frame.code & 0xFF : 0));
    } else if (frame.stored && e.ecu == EcuIndex::kEngine &&
               std::find(std::begin(kFreezePids), std::end(kFreezePids), pid) !=
                   std::end(kFreezePids)) {
      size_t n = 0;
      answered = e.model.EncodeValue(pid, frame.state, out.end(), out.room(), n);
      out.Grow(n);
    } else {
      answered = false;
    }
    if (!answered) out.Truncate(before);
  }
  if (out.length() == start) out.Truncate(0);
}

// Modes 03, 07 and 0A: the count byte, then two bytes a code.
void Codes(const ObdEcu& e, uint8_t mode, Out& out) {
  using namespace dtc_status;
  const size_t countAt = out.length();
  out.Put(0);
  uint8_t count = 0;
  for (size_t i = 0; i < e.dtcs.count() && count < 0xFF; ++i) {
    const DtcDefinition& dtc = e.dtcs.definition(i);
    if (dtc.ecu != e.ecu) continue;
    const uint8_t status = e.dtcs.status(i);
    const bool listed = mode == 0x03   ? (status & kConfirmed) != 0
                        : mode == 0x07 ? (status & kPending) != 0
                                       : e.dtcs.permanent(i);
    if (!listed || out.room() < 2) continue;
    out.Put(static_cast<uint8_t>(dtc.code >> 8));
    out.Put(static_cast<uint8_t>(dtc.code & 0xFF));
    ++count;
  }
  out.Set(countAt, count);
}

void VehicleInformation(const ObdEcu& e, uint8_t pid, uint32_t nowMs, Out& out) {
  out.Put(pid);
  if (e.ecu == EcuIndex::kEngine) {
    size_t n = 0;
    if (!e.model.Answer(0x09, pid, nowMs, out.end(), out.room(), n)) return out.Truncate(0);
    return out.Grow(n);
  }
  switch (pid) {
    case 0x00: {
      const uint8_t supported[] = {0x04, 0x06, 0x0A};
      return PutSupportBits(out, 0x00, supported, 3);
    }
    case 0x04:
      out.Put(0x01);
      for (size_t i = 0; i + 1 < sizeof kTransmissionCalibrationId; ++i) {
        out.Put(static_cast<uint8_t>(kTransmissionCalibrationId[i]));
      }
      return;
    case 0x06:
      out.Put(0x01);
      return out.Long(kTransmissionCvn);
    case 0x0A:
      out.Put(0x01);
      for (size_t i = 0; i < 20; ++i) {
        out.Put(i + 1 < sizeof kTransmissionName ? static_cast<uint8_t>(kTransmissionName[i]) : 0);
      }
      return;
    default:
      return out.Truncate(0);
  }
}

}  // namespace

size_t ObdRespond(const ObdEcu& e, const uint8_t* request, size_t length, uint32_t nowMs,
                  uint8_t* data, size_t capacity) {
  if (length == 0 || capacity < 2) return 0;
  const uint8_t mode = request[0];
  if (!IsObdService(mode)) return 0;
  e.dtcs.Advance(nowMs);
  Out out(data, capacity);
  out.Put(static_cast<uint8_t>(mode + 0x40));
  switch (mode) {
    case 0x01:
      if (length < 2) return 0;
      CurrentData(e, request + 1, length - 1, nowMs, out);
      break;
    case 0x02:
      if (length < 3) return 0;
      FreezeData(e, request + 1, length - 1, out);
      break;
    case 0x03:
    case 0x07:
    case 0x0A:
      Codes(e, mode, out);
      break;
    case 0x04:
      e.dtcs.Clear(e.ecu, nowMs);
      break;
    case 0x09:
      if (length != 2) return 0;
      VehicleInformation(e, request[1], nowMs, out);
      break;
    default:
      return 0;
  }
  return out.length() > 0 ? out.length() : 0;
}

}  // namespace tarvex::device
