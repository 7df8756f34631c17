// What a scenario says about the vehicle's diagnostics: its trouble codes and when they appear
// and heal, the data identifiers each ECU reads out beside its own, and the security access
// key rule. Plain data kept by pointer: the owner keeps the arrays alive; the default (all
// empty) is a vehicle without faults.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/core/drive_cycle_model.h"

namespace tarvex::device {

// The ECUs of the vehicle, by their place in the set.
enum class EcuIndex : uint8_t { kEngine = 0, kTransmission = 1 };
inline constexpr size_t kEcuCount = 2;

struct DtcDefinition {
  // The two bytes of the code as mode 03 carries them: P0300 is 0x0300, C0035 is 0x4035.
  uint16_t code = 0;
  EcuIndex ecu = EcuIndex::kEngine;
  // The fault is present from `atS` seconds after the start, or, with `onCondition`, while
  // `quantity` is above `limit` (below with `below`).
  uint32_t atS = 0;
  bool onCondition = false;
  Quantity quantity = Quantity::kCoolantC;
  double limit = 0;
  bool below = false;
  // Seconds a present fault stays pending before it is confirmed; `confirms` false keeps it
  // pending for good.
  uint32_t pendingS = 0;
  bool confirms = true;
  // A confirmed code requests the MIL and is kept as a permanent code until the fault heals.
  bool mil = false;
  // The fault is gone from `healS` seconds after the start (0: it never heals by time).
  uint32_t healS = 0;
};

struct DidDefinition {
  EcuIndex ecu = EcuIndex::kEngine;
  uint16_t did = 0;
  const uint8_t* data = nullptr;
  size_t length = 0;
  // Readable only once security access is granted.
  bool secured = false;
  // The ECU answers "response pending" before the data for this long.
  uint32_t delayMs = 0;
};

// The key is the seed run through these steps in order.
struct KeyStep {
  enum class Op : uint8_t { kXor, kAdd, kRotateLeft, kNot } op = Op::kXor;
  uint32_t value = 0;
};
inline constexpr size_t kMaxKeySteps = 4;

struct DiagnosticSetup {
  const DtcDefinition* dtcs = nullptr;
  size_t dtcCount = 0;
  const DidDefinition* dids = nullptr;
  size_t didCount = 0;
  // Without steps the key is the seed XOR 0x5A5AA5A5.
  KeyStep keySteps[kMaxKeySteps] = {};
  size_t keyStepCount = 0;
};

// The key for a seed under the setup's rule.
uint32_t SecurityKey(const DiagnosticSetup& setup, uint32_t seed);

}  // namespace tarvex::device
