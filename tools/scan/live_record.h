// One live sample as a CSV row or a JSON line: its own wall-clock time (ISO 8601, UTC), the
// seconds since the start of the run, the PID with its name and unit, the value rounded to the
// PID's resolution (empty in CSV, null in JSON, when the vehicle gave none) and why there is
// none (empty in CSV, null in JSON, when there is a value).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tarvex::scan {

struct LiveSample {
  std::chrono::system_clock::time_point time;
  double seconds = 0;  // since the start of the run
  uint8_t pid = 0;
  bool hasValue = false;
  double value = 0;
  std::string status;  // "" with a value, else kNoData, kTimeout, kLinkDropped or kDeviceLost
};

inline constexpr char kNoData[] = "NO DATA";            // nothing answered within the timeout
inline constexpr char kTimeout[] = "timeout";           // the library's write timed out
inline constexpr char kLinkDropped[] = "link dropped";  // a library call failed otherwise
inline constexpr char kDeviceLost[] = "device lost";    // the library lost the device

// "2026-03-05T10:11:12.345Z"
std::string IsoTime(std::chrono::system_clock::time_point time);

// "time,seconds,pid,name,value,unit,status\n"
std::string CsvHeader();
// "2026-03-05T10:11:12.345Z,1.204,0C,\"Engine speed\",1726.25,\"rpm\",\n"
std::string CsvRow(const LiveSample& sample);
// {"time":"2026-03-05T10:11:12.345Z","seconds":1.204,"pid":"0C","name":"Engine speed",
//  "value":1726.25,"unit":"rpm","status":null} and "\n"
std::string JsonLine(const LiveSample& sample);

}  // namespace tarvex::scan
