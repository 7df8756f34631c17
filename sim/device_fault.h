// Faults that a broken or hostile device commits at a chosen command, and their text form
// "N:KIND[=ARG]" as tarvex-sim's --fault option and a scenario's `fault` key give it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvex::sim {

enum class DeviceFault {
  kLockedNotice,     // "locked-notice": the device-locked notice instead of the answer
  kBadTag,           // "bad-tag": the answer's first record carries a changed tag byte
  kReplayRecord,     // "replay": the previous answer's bytes again, instead of the answer
  kSkipSequence,     // "skip-seq": the answer's records skip one sequence number
  kPlainText,        // "plain-text[=TEXT]": plain text and a prompt after the answer
  kCutRecord,        // "cut-record[=N]": the answer's bytes cut after N bytes (default 1)
  kConnectionReset,  // "reset": the connection is reset (in process: the device is gone)
  kSilence,          // "silence": the device sends nothing more
};

struct ScheduledFault {
  DeviceFault kind = DeviceFault::kLockedNotice;
  // Commands answered before the one the fault hits: 0 hits the next command.
  uint32_t afterCommands = 0;
  // kPlainText: the answer text sent in plain, without line end and prompt; empty sends the
  // command's true answer in plain.
  std::string text;
  // kCutRecord: the bytes that go in the first report.
  uint32_t cutAfter = 1;
};

// What ATZ shows with the no-ELM-banner fault: an identification without "ELM327".
inline constexpr char kForeignBanner[] = "OBD-II SIM v1.0";

inline constexpr uint32_t kMaxFaultAfterCommands = 1000000;
inline constexpr size_t kMaxFaultText = 200;
inline constexpr uint32_t kMaxFaultCut = 4096;

const char* DeviceFaultName(DeviceFault kind);

// Reads "N:KIND[=ARG]": N commands (0 to kMaxFaultAfterCommands), a kind by its name above, and
// the argument that kPlainText (printable text, at most kMaxFaultText characters) and
// kCutRecord (1 to kMaxFaultCut) take. On failure `error` says why and `out` is unchanged.
bool ParseScheduledFault(const std::string& form, ScheduledFault& out, std::string& error);

// Faults waiting for the command they hit, by that command's index.
using FaultSchedule = std::vector<std::pair<uint64_t, ScheduledFault>>;

// Takes out of `schedule` the faults of the command with this index, in the order they were set.
std::vector<ScheduledFault> TakeFaultsOf(FaultSchedule& schedule, uint64_t commandIndex);

}  // namespace tarvex::sim
