// The two accepted layouts of an input report and its validity rules.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::link {

// Where the payload of a valid input report lies.
struct InputPayload {
  size_t offset = 0;
  uint32_t length = 0;
};

// Byte 0 tells the layouts apart: 0x00 is report id 0, with the length byte at 1 and the
// payload from 2; any other value is the length byte itself, with the payload from 1. A report
// is valid when got >= 2, the length is 1 to 63 and the payload ends within the got bytes.
// REQUIRES: `report` holds at least `got` bytes.
bool ParseInputReport(const uint8_t* report, size_t got, InputPayload& payload);

}  // namespace tarvex::link
