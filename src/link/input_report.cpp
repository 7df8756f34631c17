/*
 * Locates the payload of an input report in either of its two layouts.
 */
#include "link/input_report.h"

namespace tarvex::link {

bool ParseInputReport(const uint8_t* report, size_t got, InputPayload& payload) {
  if (report == nullptr || got < 2) return false;
  const size_t lengthAt = report[0] == 0x00 ? 1 : 0;
  const uint32_t length = report[lengthAt];
  if (length < 1 || length > 63) return false;
  // Example: with byte 0 at 0x00 and a length of 5, got must be at least 7.
  if (lengthAt + 1 + length > got) return false;
  payload.offset = lengthAt + 1;
  payload.length = length;
  return true;
}

}  // namespace tarvex::link
