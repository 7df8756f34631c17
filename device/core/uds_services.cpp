#include "device/core/uds_services.h"

namespace tarvex::device {
namespace {

constexpr uint8_t kNegative = 0x7F;
// P2 50 ms and P2* 5000 ms (in units of 10 ms), as the session response gives them.
constexpr uint8_t kTimingRecord[] = {0x00, 0x32, 0x01, 0xF4};
// The status bits this ECU keeps.
constexpr uint8_t kAvailabilityMask = 0xFF;
// ISO 14229-1 DTC format in the count response.
constexpr uint8_t kDtcFormatIso14229 = 0x01;
constexpr size_t kMaxDidsPerRequest = 8;
constexpr uint32_t kClearAllGroup = 0xFFFFFF;

struct Identification {
  const char* serial;
  const char* partNumber;
  const char* software;
};
constexpr Identification kIdentification[kEcuCount] = {
    {"TVXE0012345678", "TVX-ECM-1001", "E1.04.2"},
    {"TVXT0067890123", "TVX-TCM-2001", "T2.01.0"},
};

size_t Negative(uint8_t* out, uint8_t sid, uint8_t code) {
  out[0] = kNegative;
  out[1] = sid;
  out[2] = code;
  return 3;
}

size_t TextLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// The data of a DID: the scenario's first, then the ECU's own.
bool FindDid(const UdsEcu& e, uint16_t did, const uint8_t*& data, size_t& length,
             const DidDefinition*& defined) {
  defined = nullptr;
  for (size_t i = 0; e.setup.dids != nullptr && i < e.setup.didCount; ++i) {
    const DidDefinition& d = e.setup.dids[i];
    if (d.ecu == e.ecu && d.did == did) {
      defined = &d;
      data = d.data;
      length = d.data == nullptr ? 0 : d.length;
      return true;
    }
  }
  const Identification& id = kIdentification[static_cast<size_t>(e.ecu) % kEcuCount];
  const char* text = nullptr;
  switch (did) {
    case 0xF190:
      data = reinterpret_cast<const uint8_t*>(e.model.vin());
      length = DriveCycleModel::kVinLength;
      return true;
    case 0xF18C:
      text = id.serial;
      break;
    case 0xF187:
      text = id.partNumber;
      break;
    case 0xF195:
      text = id.software;
      break;
    default:
      return false;
  }
  data = reinterpret_cast<const uint8_t*>(text);
  length = TextLength(text);
  return true;
}

}  // namespace

uint32_t SecurityKey(const DiagnosticSetup& setup, uint32_t seed) {
  if (setup.keyStepCount == 0) return seed ^ 0x5A5AA5A5u;
  uint32_t key = seed;
  for (size_t i = 0; i < setup.keyStepCount && i < kMaxKeySteps; ++i) {
    const KeyStep& step = setup.keySteps[i];
    switch (step.op) {
      case KeyStep::Op::kXor:
        key ^= step.value;
        break;
      case KeyStep::Op::kAdd:
        key += step.value;
        break;
      case KeyStep::Op::kRotateLeft: {
        const uint32_t n = step.value % 32;
        if (n != 0) key = key << n | key >> (32 - n);
        break;
      }
      case KeyStep::Op::kNot:
        key = ~key;
        break;
    }
  }
  return key;
}

void UdsServer::Touch(uint32_t nowMs) {
  if (session_ != kDefaultSession && nowMs - lastRequestMs_ > kS3Ms) {
    EnterSession(kDefaultSession);
  }
  lastRequestMs_ = nowMs;
}

void UdsServer::EnterSession(uint8_t session) {
  session_ = session;
  // Any change of session locks the ECU again.
  unlocked_ = false;
  seedIssued_ = false;
}

size_t UdsServer::Respond(const UdsEcu& e, const uint8_t* request, size_t length, bool functional,
                          uint32_t nowMs, uint8_t* out, size_t capacity, uint32_t& delayMs) {
  delayMs = 0;
  if (length == 0 || capacity < 8) return 0;
  const size_t n = Serve(e, request, length, nowMs, out, capacity, delayMs);
  // Functionally addressed requests get no "not supported" or "out of range" answers.
  if (functional && n == 3 && out[0] == kNegative &&
      (out[2] == nrc::kServiceNotSupported || out[2] == nrc::kSubFunctionNotSupported ||
       out[2] == nrc::kRequestOutOfRange || out[2] == nrc::kNotInActiveSession)) {
    return 0;
  }
  return n;
}

size_t UdsServer::Serve(const UdsEcu& e, const uint8_t* request, size_t length, uint32_t nowMs,
                        uint8_t* out, size_t capacity, uint32_t& delayMs) {
  const uint8_t sid = request[0];
  switch (sid) {
    case 0x10:
      return SessionControl(request, length, out);
    case 0x3E:
      if (length != 2) return Negative(out, sid, nrc::kIncorrectLength);
      if ((request[1] & 0x7F) != 0) return Negative(out, sid, nrc::kSubFunctionNotSupported);
      if ((request[1] & 0x80) != 0) return 0;
      out[0] = 0x7E;
      out[1] = 0x00;
      return 2;
    case 0x22:
      return ReadData(e, request, length, out, capacity, delayMs);
    case 0x19:
      return ReadCodes(e, request, length, nowMs, out, capacity);
    case 0x14: {
      if (length != 4) return Negative(out, sid, nrc::kIncorrectLength);
      const uint32_t group = static_cast<uint32_t>(request[1]) << 16 |
                             static_cast<uint32_t>(request[2]) << 8 | request[3];
      if (group != kClearAllGroup) return Negative(out, sid, nrc::kRequestOutOfRange);
      // The ECU clears its memory only while the vehicle stands.
      if (e.model.StateAt(nowMs).speedKmh > 0) {
        return Negative(out, sid, nrc::kConditionsNotCorrect);
      }
      e.dtcs.Clear(e.ecu, nowMs);
      out[0] = 0x54;
      return 1;
    }
    case 0x27:
      return SecurityAccess(e, request, length, nowMs, out);
    default:
      return Negative(out, sid, nrc::kServiceNotSupported);
  }
}

size_t UdsServer::SessionControl(const uint8_t* request, size_t length, uint8_t* out) {
  if (length != 2) return Negative(out, 0x10, nrc::kIncorrectLength);
  const uint8_t session = request[1] & 0x7F;
  if (session == 0x02) {
    // Programming needs a flash loader this vehicle does not have.
    return Negative(out, 0x10, nrc::kConditionsNotCorrect);
  }
  if (session != kDefaultSession && session != kExtendedSession) {
    return Negative(out, 0x10, nrc::kSubFunctionNotSupported);
  }
  EnterSession(session);
  if ((request[1] & 0x80) != 0) return 0;
  out[0] = 0x50;
  out[1] = session;
  for (size_t i = 0; i < sizeof kTimingRecord; ++i) out[2 + i] = kTimingRecord[i];
  return 2 + sizeof kTimingRecord;
}

size_t UdsServer::ReadData(const UdsEcu& e, const uint8_t* request, size_t length, uint8_t* out,
                           size_t capacity, uint32_t& delayMs) {
  if (length < 3 || (length - 1) % 2 != 0 || (length - 1) / 2 > kMaxDidsPerRequest) {
    return Negative(out, 0x22, nrc::kIncorrectLength);
  }
  // First the checks over every DID, then the answer.
  bool any = false;
  for (size_t i = 1; i + 1 < length; i += 2) {
    const uint16_t did = static_cast<uint16_t>(request[i] << 8 | request[i + 1]);
    const uint8_t* data = nullptr;
    size_t n = 0;
    const DidDefinition* defined = nullptr;
    if (!FindDid(e, did, data, n, defined)) continue;
    if (defined != nullptr && defined->secured && !unlocked_) {
      return Negative(out, 0x22, nrc::kSecurityAccessDenied);
    }
    if (defined != nullptr && defined->delayMs > delayMs) delayMs = defined->delayMs;
    any = true;
  }
  if (!any) {
    delayMs = 0;
    return Negative(out, 0x22, nrc::kRequestOutOfRange);
  }
  size_t at = 0;
  out[at++] = 0x62;
  for (size_t i = 1; i + 1 < length; i += 2) {
    const uint16_t did = static_cast<uint16_t>(request[i] << 8 | request[i + 1]);
    const uint8_t* data = nullptr;
    size_t n = 0;
    const DidDefinition* defined = nullptr;
    if (!FindDid(e, did, data, n, defined)) continue;
    if (capacity - at < 2 + n) return Negative(out, 0x22, nrc::kResponseTooLong);
    out[at++] = request[i];
    out[at++] = request[i + 1];
    for (size_t k = 0; k < n; ++k) out[at++] = data[k];
  }
  return at;
}

size_t UdsServer::ReadCodes(const UdsEcu& e, const uint8_t* request, size_t length, uint32_t nowMs,
                            uint8_t* out, size_t capacity) {
  if (length < 2) return Negative(out, 0x19, nrc::kIncorrectLength);
  const uint8_t sub = request[1] & 0x7F;
  if (sub != 0x01 && sub != 0x02) return Negative(out, 0x19, nrc::kSubFunctionNotSupported);
  if (length != 3) return Negative(out, 0x19, nrc::kIncorrectLength);
  const uint8_t mask = request[2];
  e.dtcs.Advance(nowMs);
  size_t at = 0;
  out[at++] = 0x59;
  out[at++] = sub;
  out[at++] = kAvailabilityMask;
  uint16_t count = 0;
  if (sub == 0x01) out[at++] = kDtcFormatIso14229;
  for (size_t i = 0; i < e.dtcs.count(); ++i) {
    const DtcDefinition& dtc = e.dtcs.definition(i);
    const uint8_t status = e.dtcs.status(i) & kAvailabilityMask;
    if (dtc.ecu != e.ecu || (status & mask) == 0) continue;
    ++count;
    if (sub == 0x02) {
      if (capacity - at < 4) return Negative(out, 0x19, nrc::kResponseTooLong);
      out[at++] = static_cast<uint8_t>(dtc.code >> 8);
      out[at++] = static_cast<uint8_t>(dtc.code & 0xFF);
      out[at++] = 0x00;  // no failure type
      out[at++] = status;
    }
  }
  if (sub == 0x01) {
    out[at++] = static_cast<uint8_t>(count >> 8);
    out[at++] = static_cast<uint8_t>(count & 0xFF);
  }
  return at;
}

size_t UdsServer::SecurityAccess(const UdsEcu& e, const uint8_t* request, size_t length,
                                 uint32_t nowMs, uint8_t* out) {
  if (session_ == kDefaultSession) return Negative(out, 0x27, nrc::kNotInActiveSession);
  if (length < 2) return Negative(out, 0x27, nrc::kIncorrectLength);
  const uint8_t sub = request[1] & 0x7F;
  if (lockedOut_ && nowMs - lockoutStartMs_ >= kLockoutMs) {
    lockedOut_ = false;
    failedKeys_ = 0;
  }
  if (sub == 0x01) {
    if (length != 2) return Negative(out, 0x27, nrc::kIncorrectLength);
    if (lockedOut_) return Negative(out, 0x27, nrc::kDelayNotExpired);
    uint32_t seed = 0;
    if (!unlocked_) {
      // A seed that changes with every request and is never zero (zero means "unlocked").
      seedState_ ^= nowMs * 2654435761u + 0x9E3779B9u;
      if (seedState_ == 0) seedState_ = 0x2545F491u;
      seedState_ ^= seedState_ << 13;
      seedState_ ^= seedState_ >> 17;
      seedState_ ^= seedState_ << 5;
      seed = seedState_;
      seed_ = seed;
      seedIssued_ = true;
    }
    out[0] = 0x67;
    out[1] = 0x01;
    for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<uint8_t>(seed >> (24 - 8 * i));
    return 6;
  }
  if (sub == 0x02) {
    if (length != 6) return Negative(out, 0x27, nrc::kIncorrectLength);
    if (!seedIssued_) return Negative(out, 0x27, nrc::kRequestSequenceError);
    seedIssued_ = false;
    const uint32_t key = static_cast<uint32_t>(request[2]) << 24 |
                         static_cast<uint32_t>(request[3]) << 16 |
                         static_cast<uint32_t>(request[4]) << 8 | request[5];
    if (key != SecurityKey(e.setup, seed_)) {
      if (++failedKeys_ >= 3) {
        lockedOut_ = true;
        lockoutStartMs_ = nowMs;
        return Negative(out, 0x27, nrc::kExceededAttempts);
      }
      return Negative(out, 0x27, nrc::kInvalidKey);
    }
    unlocked_ = true;
    failedKeys_ = 0;
    out[0] = 0x67;
    out[1] = 0x02;
    return 2;
  }
  return Negative(out, 0x27, nrc::kSubFunctionNotSupported);
}

}  // namespace tarvex::device
