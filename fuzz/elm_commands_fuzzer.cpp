// The device's command input: output reports as the host writes them into the virtual vehicle
// (report layout, line assembly, command interpreter, answer reports), and the interpreter on
// its own, line by line, where its answers can be checked.
//
// Input: one flags byte (bit 0: legacy firmware, all host bytes are text; bit 1: input reports
// without a report id; bits 2-7: where answers are cut into a second report), then the bytes
// the host writes, in output reports of up to 65 bytes: each a size byte and that many bytes.
// The interpreter alone takes the same bytes, cut into lines at each carriage return; the plain
// ELM327 face's session takes them in pieces with time between them, at a pace from the flags.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "platform/manual_clock.h"
#include "platform/platform.h"
#include "sim/elm_interpreter.h"
#include "sim/elm_session.h"
#include "sim/table_model.h"
#include "sim/virtual_vehicle.h"

namespace {

using tarvex::fuzz::Check;

void DrainVehicle(tarvex::sim::VirtualVehicle& vehicle, bool reportId) {
  uint8_t report[tarvex::platform::kInputReportSize];
  size_t got = 0;
  while (vehicle.TakeInputReport(report, got)) {
    Check(got == (reportId ? 65u : 64u));
    const uint8_t length = report[reportId ? 1 : 0];
    Check(length >= 1 && length <= tarvex::sim::VirtualVehicle::kMaxReportPayload);
  }
  Check(vehicle.QueuedInputReports() == 0);
}

void CheckInterpreter(const uint8_t* bytes, size_t size) {
  tarvex::sim::ElmInterpreter interpreter(std::make_shared<tarvex::sim::TableModel>());
  std::string line;
  uint32_t now = 0xFFFFFF00u;
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != '\r') {
      line.push_back(static_cast<char>(bytes[i]));
      continue;
    }
    const bool echo = interpreter.echo();
    const std::string answer = interpreter.Execute(line, now);
    now += 37;
    // Every answer ends with the prompt; without the echo of the line it is the only one.
    Check(!answer.empty() && answer.back() == '>');
    if (!echo) Check(answer.find('>') == answer.size() - 1);
    line.clear();
  }
}

void CheckSession(const uint8_t* bytes, size_t size, uint32_t pace) {
  tarvex::platform::ManualClock clock(0xFFFFFF00u);
  tarvex::sim::ElmFaceOptions options;
  options.paceMs = pace;
  tarvex::sim::ElmSession session(std::make_shared<tarvex::sim::TableModel>(), clock, options);
  const auto take = [&session] {
    // Without faults every answer comes whole, up to its prompt.
    const std::string text = session.TakeDue();
    Check(text.empty() || text.back() == '>');
  };
  for (size_t at = 0; at < size;) {
    const size_t n = std::min<size_t>(1 + bytes[at] % 16, size - at);
    session.Feed(bytes + at, n);
    at += n;
    clock.Advance(bytes[at - 1] % 50);
    take();
  }
  // What is still waiting comes out, one command at a time.
  for (size_t i = 0; i <= size + 1; ++i) {
    const auto wait = session.MsUntilDue();
    if (!wait) break;
    clock.Advance(*wait);
    take();
  }
  Check(!session.MsUntilDue().has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  tarvex::platform::ManualClock clock(0xFFFFFF00u);
  tarvex::sim::VirtualVehicle vehicle(tarvex::platform::DefaultPlatform().crypto, clock);
  const bool reportId = (data[0] & 2) == 0;
  vehicle.SetLegacyFirmware((data[0] & 1) != 0);
  vehicle.SetReportIdInInputReports(reportId);
  vehicle.SetAnswerSplit(data[0] >> 2);

  for (size_t at = 1; at < size;) {
    size_t n = data[at++];
    if (n > tarvex::platform::kOutputReportSize) n = tarvex::platform::kOutputReportSize;
    if (n > size - at) n = size - at;
    vehicle.AcceptOutputReport(data + at, n);
    at += n;
    clock.Advance(7);
    DrainVehicle(vehicle, reportId);
  }
  CheckInterpreter(data + 1, size - 1);
  CheckSession(data + 1, size - 1, data[0] % 64);
  return 0;
}
