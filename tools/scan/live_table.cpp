#include "live_table.h"

#include <cstdio>

#include "pid_decode.h"

namespace tarvex::scan {
namespace {

// With the trend's kTrendLength characters: 79 columns. The names of the common PIDs fit.
constexpr size_t kPidWidth = 4;
constexpr size_t kNameWidth = 27;
constexpr size_t kValueWidth = 12;
constexpr size_t kStatusWidth = 13;
constexpr size_t kChangedWidth = 11;
constexpr char kEllipsis[] = "\xE2\x80\xA6";

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Terminal columns of UTF-8 text: every byte but the continuation bytes.
size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (const char c : text) columns += !IsContinuation(c);
  return columns;
}

}  // namespace

std::string FitColumn(const std::string& text, size_t width) {
  if (width == 0) return "";
  const size_t columns = Columns(text);
  if (columns < width) return text + std::string(width - columns, ' ');
  if (width < 2) return std::string(width, ' ');
  // Keep width - 2 characters, then the ellipsis and a blank.
  size_t kept = 0;
  size_t end = 0;
  while (end < text.size()) {
    if (!IsContinuation(text[end])) {
      if (kept == width - 2) break;
      ++kept;
    }
    ++end;
  }
  return text.substr(0, end) + kEllipsis + " ";
}

std::string FormatAge(double seconds) {
  char text[32];
  if (seconds < 0) seconds = 0;
  if (seconds < 10) {
    std::snprintf(text, sizeof text, "%.1f s ago", seconds);
  } else if (seconds < 120) {
    std::snprintf(text, sizeof text, "%.0f s ago", seconds);
  } else {
    std::snprintf(text, sizeof text, "%.0f min ago", seconds / 60);
  }
  return text;
}

std::string RenderLiveTable(uint32_t round, double seconds, bool interactive,
                            const std::vector<LiveRow>& rows, const std::string& problem) {
  std::string frame;
  char line[128];
  std::snprintf(line, sizeof line, "tarvex-scan live   round %u   %.1f s%s\n", round, seconds,
                interactive ? "   (Ctrl-C ends)" : "");
  frame += line;
  frame += FitColumn("PID", kPidWidth) + FitColumn("Name", kNameWidth) +
           FitColumn("Value", kValueWidth) + FitColumn("Status", kStatusWidth) +
           FitColumn("Changed", kChangedWidth) + "Trend\n";
  for (const LiveRow& row : rows) {
    const PidInfo* info = FindPid(row.pid);
    std::snprintf(line, sizeof line, "%02X", row.pid);
    const std::string value =
        row.hasValue && info != nullptr ? FormatValue(*info, row.value) : std::string("-");
    const std::string changed = row.everChanged ? FormatAge(row.changedAgoS) : std::string("-");
    const std::string trend =
        info != nullptr ? Sparkline(row.trend, info->low, info->high) : std::string();
    frame += FitColumn(line, kPidWidth) + FitColumn(PidName(row.pid), kNameWidth) +
             FitColumn(value, kValueWidth) + FitColumn(row.status, kStatusWidth) +
             FitColumn(changed, kChangedWidth) + trend + "\n";
  }
  if (!problem.empty()) frame += "Last problem: " + problem + "\n";
  return frame;
}

}  // namespace tarvex::scan
