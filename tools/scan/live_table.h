// The table tarvex-scan live shows after every round: within 80 columns, one line per PID with
// its value, why it has none (NO DATA, timeout, link dropped, device lost), how long ago the
// value last changed, and a trend line of its recent values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::scan {

struct LiveRow {
  uint8_t pid = 0;
  bool hasValue = false;  // answered when last asked
  double value = 0;
  std::string status;        // why it has no value (live_record.h), "" with one
  bool everChanged = false;  // a value has been read at all
  double changedAgoS = 0;    // since the value last changed
  std::vector<double> trend;
};

inline constexpr size_t kTrendLength = 12;

// The whole frame: a status line, the column heads, one line per row and, when there is one, the
// last problem a library call reported.
std::string RenderLiveTable(uint32_t round, double seconds, bool interactive,
                            const std::vector<LiveRow>& rows, const std::string& problem = "");

// `text` in exactly `width` terminal columns: padded, or cut at a character boundary with an
// ellipsis and one blank left before the next column.
std::string FitColumn(const std::string& text, size_t width);

// "0.4 s ago", "12 s ago", "3 min ago"
std::string FormatAge(double seconds);

}  // namespace tarvex::scan
