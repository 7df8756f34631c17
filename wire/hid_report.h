// The HID reports that carry the device's bytes, and the reading of an input report.
//
// An output report (host to device) is report id 00, a length byte L (1 to 63) and 63 payload
// bytes of which the first L count. An input report (device to host) comes in one of two
// layouts, told apart by byte 0: 00 is a report id, followed by L and the payload; any other
// value is L itself, followed by the payload. Platforms hand over input reports with the report
// id (65 bytes) or without it (64 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex::wire {

inline constexpr size_t kMaxReportPayload = 63;
inline constexpr size_t kOutputReportSize = 2 + kMaxReportPayload;  // report id, L, payload
inline constexpr size_t kReportWithIdSize = 2 + kMaxReportPayload;
inline constexpr size_t kReportWithoutIdSize = 1 + kMaxReportPayload;
// Room for any input report a platform hands over, with one byte to spare for one that says
// more than the layout allows.
inline constexpr size_t kInputReportSize = kReportWithIdSize + 1;

// Where the payload of a valid report lies.
struct InputPayload {
  size_t offset = 0;
  uint32_t length = 0;
};

// A valid input report has got >= 2, a length of 1 to 63 and a payload that ends within the
// got bytes. REQUIRES: `report` holds at least `got` bytes.
bool ParseInputReport(const uint8_t* report, size_t got, InputPayload& payload);

// An output report as the device takes it: report id 00, then a length of 1 to 63 whose payload
// ends within the `size` bytes. REQUIRES: `report` holds at least `size` bytes.
bool ParseOutputReport(const uint8_t* report, size_t size, InputPayload& payload);

}  // namespace tarvex::wire
