#include "pid_decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarvex::scan {
namespace {

double A(const uint8_t* d) {
  return d[0];
}
double Ab(const uint8_t* d) {
  return d[0] * 256.0 + d[1];
}
double Percent(const uint8_t* d) {
  return d[0] * 100.0 / 255.0;
}
double Temperature(const uint8_t* d) {
  return d[0] - 40.0;
}
double Trim(const uint8_t* d) {
  return (d[0] - 128.0) * 100.0 / 128.0;
}
double Rpm(const uint8_t* d) {
  return Ab(d) / 4.0;
}
double Timing(const uint8_t* d) {
  return d[0] / 2.0 - 64.0;
}
double Maf(const uint8_t* d) {
  return Ab(d) / 100.0;
}
double FuelPressure(const uint8_t* d) {
  return d[0] * 3.0;
}
double CatalystTemperature(const uint8_t* d) {
  return Ab(d) / 10.0 - 40.0;
}
double Millivolts(const uint8_t* d) {
  return Ab(d) / 1000.0;
}
double AbsoluteLoad(const uint8_t* d) {
  return Ab(d) * 100.0 / 255.0;
}
double EquivalenceRatio(const uint8_t* d) {
  return Ab(d) * 2.0 / 65536.0;
}
double FuelRate(const uint8_t* d) {
  return Ab(d) / 20.0;
}
double EvapAbsolute(const uint8_t* d) {
  return Ab(d) / 200.0;
}
double EvapSigned(const uint8_t* d) {
  return static_cast<int16_t>((d[0] << 8) | d[1]);
}

constexpr char kDegree[] = "\xC2\xB0";
constexpr char kCelsius[] =
    "\xC2\xB0"
    "C";

constexpr PidInfo kPids[] = {
    {0x04, "Calculated engine load", "%", 1, 1, Percent, 2, 0, 100},
    {0x05, "Engine coolant temperature", kCelsius, 1, 0, Temperature, 0, -40, 215},
    {0x06, "Short term fuel trim, bank 1", "%", 1, 1, Trim, 2, -100, 99.22},
    {0x07, "Long term fuel trim, bank 1", "%", 1, 1, Trim, 2, -100, 99.22},
    {0x08, "Short term fuel trim, bank 2", "%", 1, 1, Trim, 2, -100, 99.22},
    {0x09, "Long term fuel trim, bank 2", "%", 1, 1, Trim, 2, -100, 99.22},
    {0x0A, "Fuel pressure", "kPa", 1, 0, FuelPressure, 0, 0, 765},
    {0x0B, "Intake manifold pressure", "kPa", 1, 0, A, 0, 0, 255},
    {0x0C, "Engine speed", "rpm", 2, 0, Rpm, 2, 0, 8000},
    {0x0D, "Vehicle speed", "km/h", 1, 0, A, 0, 0, 255},
    {0x0E, "Timing advance", kDegree, 1, 1, Timing, 1, -64, 63.5},
    {0x0F, "Intake air temperature", kCelsius, 1, 0, Temperature, 0, -40, 215},
    {0x10, "Mass air flow rate", "g/s", 2, 2, Maf, 2, 0, 655.35},
    {0x11, "Throttle position", "%", 1, 1, Percent, 2, 0, 100},
    {0x1F, "Run time since engine start", "s", 2, 0, Ab, 0, 0, 65535},
    {0x21, "Distance with MIL on", "km", 2, 0, Ab, 0, 0, 65535},
    {0x2C, "Commanded EGR", "%", 1, 1, Percent, 2, 0, 100},
    {0x2E, "Commanded evaporative purge", "%", 1, 1, Percent, 2, 0, 100},
    {0x2F, "Fuel tank level", "%", 1, 1, Percent, 2, 0, 100},
    {0x30, "Warm-ups since codes cleared", "", 1, 0, A, 0, 0, 255},
    {0x31, "Distance since codes cleared", "km", 2, 0, Ab, 0, 0, 65535},
    {0x33, "Barometric pressure", "kPa", 1, 0, A, 0, 0, 255},
    {0x3C, "Catalyst temperature B1S1", kCelsius, 2, 1, CatalystTemperature, 1, -40, 1000},
    {0x3D, "Catalyst temperature B2S1", kCelsius, 2, 1, CatalystTemperature, 1, -40, 1000},
    {0x3E, "Catalyst temperature B1S2", kCelsius, 2, 1, CatalystTemperature, 1, -40, 1000},
    {0x3F, "Catalyst temperature B2S2", kCelsius, 2, 1, CatalystTemperature, 1, -40, 1000},
    {0x42, "Control module voltage", "V", 2, 3, Millivolts, 3, 0, 20},
    {0x43, "Absolute load value", "%", 2, 1, AbsoluteLoad, 2, 0, 400},
    {0x44, "Commanded equivalence ratio", "", 2, 3, EquivalenceRatio, 5, 0, 2},
    {0x45, "Relative throttle position", "%", 1, 1, Percent, 2, 0, 100},
    {0x46, "Ambient air temperature", kCelsius, 1, 0, Temperature, 0, -40, 215},
    {0x47, "Absolute throttle position B", "%", 1, 1, Percent, 2, 0, 100},
    {0x49, "Accelerator pedal position D", "%", 1, 1, Percent, 2, 0, 100},
    {0x4C, "Commanded throttle actuator", "%", 1, 1, Percent, 2, 0, 100},
    {0x4D, "Time run with MIL on", "min", 2, 0, Ab, 0, 0, 65535},
    {0x4E, "Time since codes cleared", "min", 2, 0, Ab, 0, 0, 65535},
    {0x51, "Fuel type", "", 1, 0, A, 0, 0, 255},
    {0x52, "Ethanol fuel", "%", 1, 1, Percent, 2, 0, 100},
    {0x53, "Absolute evap vapour pressure", "kPa", 2, 3, EvapAbsolute, 3, 0, 327.675},
    {0x54, "Evap system vapour pressure", "Pa", 2, 0, EvapSigned, 0, -32768, 32767},
    {0x5C, "Engine oil temperature", kCelsius, 1, 0, Temperature, 0, -40, 215},
    {0x5E, "Engine fuel rate", "L/h", 2, 2, FuelRate, 2, 0, 100},
};

// Names of the PIDs without a decoder here.
constexpr std::pair<uint8_t, const char*> kOtherNames[] = {
    {0x00, "PIDs supported [01-20]"},
    {0x01, "Monitor status since codes cleared"},
    {0x02, "Freeze frame trouble code"},
    {0x03, "Fuel system status"},
    {0x12, "Commanded secondary air status"},
    {0x13, "Oxygen sensors present (2 banks)"},
    {0x14, "Oxygen sensor 1 voltage"},
    {0x15, "Oxygen sensor 2 voltage"},
    {0x16, "Oxygen sensor 3 voltage"},
    {0x17, "Oxygen sensor 4 voltage"},
    {0x18, "Oxygen sensor 5 voltage"},
    {0x19, "Oxygen sensor 6 voltage"},
    {0x1A, "Oxygen sensor 7 voltage"},
    {0x1B, "Oxygen sensor 8 voltage"},
    {0x1C, "OBD standards"},
    {0x1D, "Oxygen sensors present (4 banks)"},
    {0x1E, "Auxiliary input status"},
    {0x20, "PIDs supported [21-40]"},
    {0x22, "Fuel rail pressure (vacuum)"},
    {0x23, "Fuel rail gauge pressure"},
    {0x24, "Oxygen sensor 1 ratio and voltage"},
    {0x25, "Oxygen sensor 2 ratio and voltage"},
    {0x26, "Oxygen sensor 3 ratio and voltage"},
    {0x27, "Oxygen sensor 4 ratio and voltage"},
    {0x28, "Oxygen sensor 5 ratio and voltage"},
    {0x29, "Oxygen sensor 6 ratio and voltage"},
    {0x2A, "Oxygen sensor 7 ratio and voltage"},
    {0x2B, "Oxygen sensor 8 ratio and voltage"},
    {0x2D, "EGR error"},
    {0x32, "Evap system vapour pressure"},
    {0x34, "Oxygen sensor 1 ratio and current"},
    {0x35, "Oxygen sensor 2 ratio and current"},
    {0x36, "Oxygen sensor 3 ratio and current"},
    {0x37, "Oxygen sensor 4 ratio and current"},
    {0x38, "Oxygen sensor 5 ratio and current"},
    {0x39, "Oxygen sensor 6 ratio and current"},
    {0x3A, "Oxygen sensor 7 ratio and current"},
    {0x3B, "Oxygen sensor 8 ratio and current"},
    {0x40, "PIDs supported [41-60]"},
    {0x41, "Monitor status this drive cycle"},
    {0x48, "Absolute throttle position C"},
    {0x4A, "Accelerator pedal position E"},
    {0x4B, "Accelerator pedal position F"},
    {0x4F, "Maximum values of ratio, voltage, current, pressure"},
    {0x50, "Maximum air flow rate"},
    {0x55, "Short term secondary O2 trim, banks 1 and 3"},
    {0x56, "Long term secondary O2 trim, banks 1 and 3"},
    {0x57, "Short term secondary O2 trim, banks 2 and 4"},
    {0x58, "Long term secondary O2 trim, banks 2 and 4"},
    {0x59, "Fuel rail absolute pressure"},
    {0x5A, "Relative accelerator pedal position"},
    {0x5B, "Hybrid battery pack remaining life"},
    {0x5D, "Fuel injection timing"},
    {0x5F, "Emission requirements"},
    {0x60, "PIDs supported [61-80]"},
    {0x61, "Driver's demand engine torque"},
    {0x62, "Actual engine torque"},
    {0x63, "Engine reference torque"},
    {0x64, "Engine percent torque data"},
    {0x65, "Auxiliary input / output supported"},
    {0x66, "Mass air flow sensor"},
    {0x67, "Engine coolant temperature sensors"},
    {0x68, "Intake air temperature sensors"},
    {0x69, "EGR data"},
    {0x6A, "Diesel intake air flow control"},
    {0x6B, "EGR temperature"},
    {0x6C, "Throttle actuator control"},
    {0x6D, "Fuel pressure control system"},
    {0x6E, "Injection pressure control system"},
    {0x6F, "Turbocharger compressor inlet pressure"},
    {0x70, "Boost pressure control"},
    {0x71, "Variable geometry turbo control"},
    {0x72, "Wastegate control"},
    {0x73, "Exhaust pressure"},
    {0x74, "Turbocharger speed"},
    {0x75, "Turbocharger temperature"},
    {0x76, "Turbocharger temperature"},
    {0x77, "Charge air cooler temperature"},
    {0x78, "Exhaust gas temperature bank 1"},
    {0x79, "Exhaust gas temperature bank 2"},
    {0x7A, "Particulate filter pressure bank 1"},
    {0x7B, "Particulate filter pressure bank 2"},
    {0x7C, "Particulate filter temperature"},
    {0x7D, "NOx NTE control area status"},
    {0x7E, "PM NTE control area status"},
    {0x7F, "Engine run time"},
    {0x80, "PIDs supported [81-A0]"},
    {0xA0, "PIDs supported [A1-C0]"},
    {0xA6, "Odometer"},
    {0xC0, "PIDs supported [C1-E0]"},
};

}  // namespace

const PidInfo* FindPid(uint8_t pid) {
  for (const PidInfo& info : kPids) {
    if (info.pid == pid) return &info;
  }
  return nullptr;
}

bool DecodePid(uint8_t pid, const uint8_t* data, size_t length, double& value) {
  const PidInfo* info = FindPid(pid);
  if (info == nullptr || length < info->bytes) return false;
  value = info->decode(data);
  return true;
}

std::string FormatValue(const PidInfo& info, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", info.decimals, value);
  std::string out = text;
  if (out == "-0") out = "0";
  if (info.unit[0] != '\0') {
    out += ' ';
    out += info.unit;
  }
  return out;
}

double RoundToResolution(const PidInfo& info, double value) {
  if (!std::isfinite(value)) return value;
  const double scale = std::pow(10.0, info.exactDecimals);
  const double rounded = std::round(value * scale) / scale;
  return rounded == 0 ? 0.0 : rounded;  // no "-0"
}

std::string PidName(uint8_t pid) {
  if (const PidInfo* info = FindPid(pid)) return info->name;
  for (const auto& [number, name] : kOtherNames) {
    if (number == pid) return name;
  }
  char text[16];
  std::snprintf(text, sizeof text, "PID 0x%02X", pid);
  return text;
}

std::vector<uint8_t> SupportedPids(uint8_t base, const uint8_t (&bitmap)[4]) {
  std::vector<uint8_t> pids;
  for (int bit = 0; bit < 32; ++bit) {
    if (((bitmap[bit / 8] >> (7 - bit % 8)) & 1) == 0) continue;
    const int pid = base + bit + 1;
    if (pid <= 0xFF) pids.push_back(static_cast<uint8_t>(pid));
  }
  return pids;
}

bool DecodeVin(const uint8_t* data, size_t length, std::string& vin) {
  // The count byte comes first on CAN; some vehicles pad with zeros before the characters.
  if (length < 18) return false;
  std::string text;
  for (size_t i = length - 17; i < length; ++i) {
    const uint8_t c = data[i];
    text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  vin = text;
  return true;
}

std::string Sparkline(const std::vector<double>& values, double low, double high) {
  static const char* const kBlocks[8] = {"\xE2\x96\x81", "\xE2\x96\x82", "\xE2\x96\x83",
                                         "\xE2\x96\x84", "\xE2\x96\x85", "\xE2\x96\x86",
                                         "\xE2\x96\x87", "\xE2\x96\x88"};
  std::string line;
  for (const double value : values) {
    int level = 0;
    if (high > low && std::isfinite(value)) {
      level =
          static_cast<int>(std::lround((std::clamp(value, low, high) - low) / (high - low) * 7));
    }
    line += kBlocks[std::clamp(level, 0, 7)];
  }
  return line;
}

bool ParseHexBytes(const std::string& text, size_t max, std::vector<uint8_t>& out) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t' || text[i] == ',' || text[i] == ':') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0 || bytes.size() >= max) return false;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    i += 2;
  }
  out = std::move(bytes);
  return true;
}

}  // namespace tarvex::scan
