// The fault schedule's text form "N:KIND[=ARG]", as tarvex-sim's --fault option and a scenario's
// `fault` key give it: whatever is accepted lies within its limits and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/device_fault.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string form(reinterpret_cast<const char*>(data), size);
  tarvex::sim::ScheduledFault fault;
  std::string error;
  if (!tarvex::sim::ParseScheduledFault(form, fault, error)) {
    Check(!error.empty());
    return 0;
  }
  Check(fault.afterCommands <= tarvex::sim::kMaxFaultAfterCommands);
  Check(fault.text.size() <= tarvex::sim::kMaxFaultText);
  for (const char c : fault.text) Check(c >= 0x20 && c <= 0x7E);
  Check(fault.cutAfter >= 1 && fault.cutAfter <= tarvex::sim::kMaxFaultCut);

  std::string again =
      std::to_string(fault.afterCommands) + ":" + tarvex::sim::DeviceFaultName(fault.kind);
  if (fault.kind == tarvex::sim::DeviceFault::kPlainText) again += "=" + fault.text;
  if (fault.kind == tarvex::sim::DeviceFault::kCutRecord) {
    again += "=" + std::to_string(fault.cutAfter);
  }
  tarvex::sim::ScheduledFault reread;
  Check(tarvex::sim::ParseScheduledFault(again, reread, error));
  Check(reread.kind == fault.kind && reread.afterCommands == fault.afterCommands &&
        reread.text == fault.text && reread.cutAfter == fault.cutAfter);
  return 0;
}
