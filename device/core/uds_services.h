// The UDS services of one ECU (ISO 14229-1): sessions with the S3 timeout (0x10), tester
// present (0x3E), reading data by identifier (0x22), reading (0x19) and clearing (0x14) trouble
// codes, and security access (0x27), with the negative responses a real ECU gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/core/diagnostic_setup.h"
#include "device/core/drive_cycle_model.h"
#include "device/core/dtc_store.h"

namespace tarvex::device {

namespace nrc {
inline constexpr uint8_t kServiceNotSupported = 0x11;
inline constexpr uint8_t kSubFunctionNotSupported = 0x12;
inline constexpr uint8_t kIncorrectLength = 0x13;
inline constexpr uint8_t kResponseTooLong = 0x14;
inline constexpr uint8_t kConditionsNotCorrect = 0x22;
inline constexpr uint8_t kRequestSequenceError = 0x24;
inline constexpr uint8_t kRequestOutOfRange = 0x31;
inline constexpr uint8_t kSecurityAccessDenied = 0x33;
inline constexpr uint8_t kInvalidKey = 0x35;
inline constexpr uint8_t kExceededAttempts = 0x36;
inline constexpr uint8_t kDelayNotExpired = 0x37;
inline constexpr uint8_t kResponsePending = 0x78;
inline constexpr uint8_t kNotInActiveSession = 0x7F;
}  // namespace nrc

struct UdsEcu {
  const DriveCycleModel& model;
  DtcStore& dtcs;
  const DiagnosticSetup& setup;
  EcuIndex ecu;
};

class UdsServer {
 public:
  static constexpr uint8_t kDefaultSession = 0x01;
  static constexpr uint8_t kExtendedSession = 0x03;
  // A non-default session ends when no request came for this long.
  static constexpr uint32_t kS3Ms = 5000;
  // After three wrong keys, seeds are refused for this long.
  static constexpr uint32_t kLockoutMs = 10000;
  // A slow answer is preceded by one "response pending" per started interval of its delay.
  static constexpr uint32_t kPendingIntervalMs = 2000;

  // Called for every request that reaches the ECU, before it is served: keeps or ends the
  // session.
  void Touch(uint32_t nowMs);

  // The response to `request` in `out` and its length (0: none, as with the suppress bit or a
  // negative response that a functional request does not get); `delayMs` says how long the
  // ECU makes the tester wait first.
  size_t Respond(const UdsEcu& ecu, const uint8_t* request, size_t length, bool functional,
                 uint32_t nowMs, uint8_t* out, size_t capacity, uint32_t& delayMs);

  uint8_t session() const { return session_; }
  bool unlocked() const { return unlocked_; }

 private:
  size_t Serve(const UdsEcu& ecu, const uint8_t* request, size_t length, uint32_t nowMs,
               uint8_t* out, size_t capacity, uint32_t& delayMs);
  size_t SessionControl(const uint8_t* request, size_t length, uint8_t* out);
  size_t ReadData(const UdsEcu& ecu, const uint8_t* request, size_t length, uint8_t* out,
                  size_t capacity, uint32_t& delayMs);
  size_t ReadCodes(const UdsEcu& ecu, const uint8_t* request, size_t length, uint32_t nowMs,
                   uint8_t* out, size_t capacity);
  size_t SecurityAccess(const UdsEcu& ecu, const uint8_t* request, size_t length, uint32_t nowMs,
                        uint8_t* out);
  void EnterSession(uint8_t session);

  uint8_t session_ = kDefaultSession;
  uint32_t lastRequestMs_ = 0;
  bool seedIssued_ = false;
  uint32_t seed_ = 0;
  uint32_t seedState_ = 0;
  bool unlocked_ = false;
  uint8_t failedKeys_ = 0;
  bool lockedOut_ = false;
  uint32_t lockoutStartMs_ = 0;
};

}  // namespace tarvex::device
