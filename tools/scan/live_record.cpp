#include "live_record.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "pid_decode.h"

namespace tarvex::scan {
namespace {

std::string Unit(uint8_t pid) {
  const PidInfo* info = FindPid(pid);
  return info != nullptr ? info->unit : "";
}

std::string Hex(uint8_t pid) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", pid);
  return text;
}

// The shortest text that reads back as the same number.
std::string Number(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

bool HasValue(const LiveSample& sample) {
  return sample.hasValue && std::isfinite(sample.value);
}

double Rounded(const LiveSample& sample) {
  const PidInfo* info = FindPid(sample.pid);
  return info != nullptr ? RoundToResolution(*info, sample.value) : sample.value;
}

std::string CsvField(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

std::string IsoTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  const std::time_t whole = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &whole);
#else
  gmtime_r(&whole, &utc);
#endif
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

std::string CsvHeader() {
  return "time,seconds,pid,name,value,unit,status\n";
}

std::string CsvRow(const LiveSample& sample) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", sample.seconds);
  return IsoTime(sample.time) + "," + seconds + "," + Hex(sample.pid) + "," +
         CsvField(PidName(sample.pid)) + "," + (HasValue(sample) ? Number(Rounded(sample)) : "") +
         "," + CsvField(Unit(sample.pid)) + "," +
         (sample.status.empty() ? "" : CsvField(sample.status)) + "\n";
}

std::string JsonLine(const LiveSample& sample) {
  nlohmann::ordered_json line;
  line["time"] = IsoTime(sample.time);
  line["seconds"] = std::round(sample.seconds * 1000) / 1000;
  line["pid"] = Hex(sample.pid);
  line["name"] = PidName(sample.pid);
  line["value"] =
      HasValue(sample) ? nlohmann::ordered_json(Rounded(sample)) : nlohmann::ordered_json(nullptr);
  line["unit"] = Unit(sample.pid);
  line["status"] = sample.status.empty() ? nlohmann::ordered_json(nullptr)
                                         : nlohmann::ordered_json(sample.status);
  return line.dump() + "\n";
}

}  // namespace tarvex::scan
