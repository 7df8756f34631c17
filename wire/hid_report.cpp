#include "wire/hid_report.h"

namespace tarvex::wire {
namespace {

// A length byte at `lengthAt` of 1 to 63 whose payload ends within `size` bytes.
bool PayloadAt(const uint8_t* report, size_t size, size_t lengthAt, InputPayload& payload) {
  const uint32_t length = report[lengthAt];
  if (length < 1 || length > kMaxReportPayload) return false;
  if (lengthAt + 1 + length > size) return false;
  payload.offset = lengthAt + 1;
  payload.length = length;
  return true;
}

}  // namespace

bool ParseInputReport(const uint8_t* report, size_t got, InputPayload& payload) {
  if (report == nullptr || got < 2) return false;
  return PayloadAt(report, got, report[0] == 0x00 ? 1 : 0, payload);
}

bool ParseOutputReport(const uint8_t* report, size_t size, InputPayload& payload) {
  if (report == nullptr || size < 2) return false;
  return PayloadAt(report, size, 1, payload);
}

}  // namespace tarvex::wire
