#include "sim/device_fault.h"

#include <charconv>

namespace tarvex::sim {
namespace {

struct FaultName {
  DeviceFault kind;
  const char* name;
};

constexpr FaultName kFaultNames[] = {
    {DeviceFault::kLockedNotice, "locked-notice"}, {DeviceFault::kBadTag, "bad-tag"},
    {DeviceFault::kReplayRecord, "replay"},        {DeviceFault::kSkipSequence, "skip-seq"},
    {DeviceFault::kPlainText, "plain-text"},       {DeviceFault::kCutRecord, "cut-record"},
    {DeviceFault::kConnectionReset, "reset"},      {DeviceFault::kSilence, "silence"},
};

// Decimal digits only (no sign, no blanks), at most `max`.
bool ParseCount(const std::string& text, uint32_t max, uint32_t& out) {
  if (text.empty() || text.size() > 10) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || value > max) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

bool Printable(const std::string& text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

const char* DeviceFaultName(DeviceFault kind) {
  for (const FaultName& entry : kFaultNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "?";
}

bool ParseScheduledFault(const std::string& form, ScheduledFault& out, std::string& error) {
  const size_t colon = form.find(':');
  ScheduledFault fault;
  if (colon == std::string::npos ||
      !ParseCount(form.substr(0, colon), kMaxFaultAfterCommands, fault.afterCommands)) {
    error = "expected N:KIND, N the commands answered before the fault (0 to 1000000)";
    return false;
  }
  const size_t equals = form.find('=', colon + 1);
  const std::string name =
      form.substr(colon + 1, equals == std::string::npos ? std::string::npos : equals - colon - 1);
  const bool hasArgument = equals != std::string::npos;
  const std::string argument = hasArgument ? form.substr(equals + 1) : "";

  bool known = false;
  for (const FaultName& entry : kFaultNames) {
    if (name == entry.name) {
      fault.kind = entry.kind;
      known = true;
    }
  }
  if (!known) {
    error = "unknown fault '" + name +
            "' (locked-notice, bad-tag, replay, skip-seq, plain-text, cut-record, reset, silence)";
    return false;
  }
  switch (fault.kind) {
    case DeviceFault::kPlainText:
      if (argument.size() > kMaxFaultText || !Printable(argument)) {
        error = "plain-text wants at most 200 printable characters";
        return false;
      }
      fault.text = argument;
      break;
    case DeviceFault::kCutRecord:
      if (hasArgument &&
          (!ParseCount(argument, kMaxFaultCut, fault.cutAfter) || fault.cutAfter == 0)) {
        error = "cut-record wants 1 to 4096 bytes";
        return false;
      }
      break;
    default:
      if (hasArgument) {
        error = std::string(DeviceFaultName(fault.kind)) + " takes no argument";
        return false;
      }
      break;
  }
  out = std::move(fault);
  return true;
}

std::vector<ScheduledFault> TakeFaultsOf(FaultSchedule& schedule, uint64_t commandIndex) {
  std::vector<ScheduledFault> faults;
  for (auto it = schedule.begin(); it != schedule.end();) {
    if (it->first == commandIndex) {
      faults.push_back(std::move(it->second));
      it = schedule.erase(it);
    } else {
      ++it;
    }
  }
  return faults;
}

}  // namespace tarvex::sim
