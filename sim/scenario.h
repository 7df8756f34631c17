// A scenario for the living vehicle: the drive cycle's parameters, values held fixed, the VIN,
// raw answers and device faults. The text format is described in docs/scenario.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/core/diagnostic_setup.h"
#include "device/core/drive_cycle_model.h"
#include "sim/device_fault.h"

namespace tarvex::sim {

// The quantities of the model, by the names a scenario uses for them.
using Quantity = device::Quantity;
using DriveCycleParams = device::DriveCycleParams;

const char* QuantityName(Quantity quantity);
bool QuantityFromName(const std::string& name, Quantity& quantity);

// Device faults, named as the virtual vehicle's fault switches.
struct ScenarioFaults {
  uint32_t answerDelayMs = 0;
  uint32_t answerSplit = 0;
  bool legacyFirmware = false;
  bool noElmBanner = false;
  bool unplugged = false;
  bool withholdNextAnswer = false;
  bool lockedNoticeNextCommand = false;
  bool corruptNextTag = false;
  bool inputReportId = true;
  // mode, pid, the text answered instead of data ("NO DATA", "CAN ERROR", ...)
  std::vector<std::pair<std::pair<uint8_t, uint8_t>, std::string>> pidErrors;
  // Faults at chosen commands, counted from the start of each connection.
  std::vector<ScheduledFault> schedule;
};

// A data identifier an ECU reads out (UDS 0x22) beside its own.
struct ScenarioDid {
  device::EcuIndex ecu = device::EcuIndex::kEngine;
  uint16_t did = 0;
  std::vector<uint8_t> data;
  bool secured = false;
  uint32_t delayMs = 0;
};

inline constexpr size_t kMaxScenarioDtcs = 32;
inline constexpr size_t kMaxScenarioDids = 32;

struct Scenario {
  std::string vin = device::DriveCycleModel::kDefaultVin;
  DriveCycleParams cycle;
  // "[cycle] start_s": the second of the cycle at which the vehicle starts, as if its engine had
  // been running that long (warmed up, fuel used, codes due by then set).
  double startS = 0;
  std::map<Quantity, double> fixed;
  // mode, pid -> data bytes after the response pair; an empty value means "not supported"
  std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> answers;
  ScenarioFaults faults;
  // Trouble codes ([dtcs]), data identifiers ([dids]) and the security key rule ([uds]).
  std::vector<device::DtcDefinition> dtcs;
  std::vector<ScenarioDid> dids;
  std::vector<device::KeyStep> keySteps;
};

// "P0300" and the like as the two bytes of mode 03; false for anything else.
bool ParseDtcCode(const std::string& text, uint16_t& code);
// The two bytes of a code as text ("P0300").
std::string DtcCodeText(uint16_t code);

inline constexpr size_t kMaxScenarioBytes = 64 * 1024;
inline constexpr size_t kMaxScenarioLine = 1024;

// Reads scenario text. On failure `error` says which line and why, and `out` is unchanged. A
// text over kMaxScenarioBytes or a line over kMaxScenarioLine characters is refused.
bool ParseScenario(const std::string& text, Scenario& out, std::string& error);

// Reads a scenario file of at most kMaxScenarioBytes.
bool LoadScenarioFile(const std::string& path, Scenario& out, std::string& error);

}  // namespace tarvex::sim
