// Decoding of OBD-II mode 1 answers (SAE J1979 scalings), PID-support bitmaps and the VIN, and
// the small text pieces tarvex-scan shows them with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::scan {

struct PidInfo {
  uint8_t pid;
  const char* name;
  const char* unit;  // "" for a plain number
  uint8_t bytes;     // data bytes the value needs (A, B, ...)
  int decimals;      // shown after the point
  double (*decode)(const uint8_t* data);
  int exactDecimals;  // after the point, enough for every step of the scaling (0.25 rpm: 2)
  // The range the trend line spans: the scaling's, or the range a gauge shows where the
  // scaling reaches far beyond any vehicle (engine speed, catalyst temperature, voltage, ...).
  double low;
  double high;
};

// The decodable PIDs; null for the others.
const PidInfo* FindPid(uint8_t pid);

// The value of a mode 1 answer's data (the bytes after 41 and the PID). False for a PID
// without a decoder or data shorter than it needs.
bool DecodePid(uint8_t pid, const uint8_t* data, size_t length, double& value);

// The value rounded to the steps of the PID's scaling: 1726.25 rpm, 39.22 %, no 16 digits.
double RoundToResolution(const PidInfo& info, double value);

// "1726 rpm", "13.2 V", "50 °C"
std::string FormatValue(const PidInfo& info, double value);

// The J1979 name of any mode 1 PID ("PID 0x9F" when this tool knows none).
std::string PidName(uint8_t pid);

// The PIDs a support answer marks: bit 7 of the first byte is base + 1, bit 0 of the last is
// base + 0x20 (which says whether the next bitmap is supported).
std::vector<uint8_t> SupportedPids(uint8_t base, const uint8_t (&bitmap)[4]);

// The VIN of a mode 9 PID 2 answer's data: a count byte, then 17 characters. Characters that
// are not printable ASCII show as '?'. False when fewer than 17 characters follow.
bool DecodeVin(const uint8_t* data, size_t length, std::string& vin);

// A trend line of the values, one block character (U+2581 to U+2588) each, scaled between low
// and high (values beyond are drawn at the bound), so that a small change draws as one.
std::string Sparkline(const std::vector<double>& values, double low, double high);

// Hex bytes with blanks allowed between pairs ("7DF 02 01 0D" does not parse: odd digits);
// at most `max` bytes.
bool ParseHexBytes(const std::string& text, size_t max, std::vector<uint8_t>& out);

}  // namespace tarvex::scan
