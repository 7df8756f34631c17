#include "sim/scenario.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace tarvex::sim {
namespace {

struct QuantityEntry {
  Quantity quantity;
  const char* name;
  double min;
  double max;
};

// The ranges are what the answers can carry (the J1979 scalings of the PIDs that report them).
constexpr QuantityEntry kQuantities[] = {
    {Quantity::kSpeedKmh, "speed_kmh", 0, 255},       {Quantity::kEngineRpm, "rpm", 0, 16383.75},
    {Quantity::kThrottlePct, "throttle_pct", 0, 100}, {Quantity::kLoadPct, "load_pct", 0, 100},
    {Quantity::kCoolantC, "coolant_c", -40, 215},     {Quantity::kIntakeC, "intake_c", -40, 215},
    {Quantity::kAmbientC, "ambient_c", -40, 215},     {Quantity::kOilC, "oil_c", -40, 210},
    {Quantity::kMafGs, "maf_gs", 0, 655.35},          {Quantity::kMapKpa, "map_kpa", 0, 255},
    {Quantity::kFuelPct, "fuel_pct", 0, 100},         {Quantity::kModuleV, "module_v", 0, 65.535},
    {Quantity::kRunTimeS, "run_time_s", 0, 65535},
};

struct CycleEntry {
  const char* name;
  double DriveCycleParams::*field;
  double min;
  double max;
};

constexpr CycleEntry kCycleKeys[] = {
    {"idle_s", &DriveCycleParams::idleS, 0, 3600},
    {"accel_kmh_per_s", &DriveCycleParams::accelKmhPerS, 0.5, 50},
    {"cruise_kmh", &DriveCycleParams::cruiseKmh, 1, 250},
    {"cruise_s", &DriveCycleParams::cruiseS, 0, 36000},
    {"brake_kmh_per_s", &DriveCycleParams::brakeKmhPerS, 0.5, 50},
    {"idle_rpm", &DriveCycleParams::idleRpm, 300, 2000},
    {"ambient_c", &DriveCycleParams::ambientC, -40, 60},
    {"coolant_start_c", &DriveCycleParams::coolantStartC, -40, 130},
    {"fuel_start_pct", &DriveCycleParams::fuelStartPct, 0, 100},
    {"fuel_use_pct_per_hour", &DriveCycleParams::fuelUsePctPerHour, 0, 100},
    {"displacement_l", &DriveCycleParams::displacementL, 0.5, 8},
};

struct FlagEntry {
  const char* name;
  bool ScenarioFaults::*field;
};

constexpr FlagEntry kFaultFlags[] = {
    {"legacy_firmware", &ScenarioFaults::legacyFirmware},
    {"no_elm_banner", &ScenarioFaults::noElmBanner},
    {"unplugged", &ScenarioFaults::unplugged},
    {"withhold_next_answer", &ScenarioFaults::withholdNextAnswer},
    {"locked_notice_next_command", &ScenarioFaults::lockedNoticeNextCommand},
    {"corrupt_next_tag", &ScenarioFaults::corruptNextTag},
    {"input_report_id", &ScenarioFaults::inputReportId},
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool ParseNumber(const std::string& text, double min, double max, double& out) {
  double value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || first == last || !std::isfinite(value)) return false;
  if (value < min || value > max) return false;
  out = value;
  return true;
}

bool ParseFlag(const std::string& text, bool& out) {
  static const char* const kTrue[] = {"1", "on", "true", "yes"};
  static const char* const kFalse[] = {"0", "off", "false", "no"};
  for (const char* word : kTrue) {
    if (text == word) return out = true, true;
  }
  for (const char* word : kFalse) {
    if (text == word) return out = false, true;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hex bytes, pairs of digits with blanks allowed between pairs; at most `max` bytes.
bool ParseHex(const std::string& text, size_t max, std::vector<uint8_t>& out) {
  std::vector<uint8_t> bytes;
  size_t i = 0;
  while (i < text.size()) {
    if (IsBlank(text[i])) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0 || bytes.size() >= max) return false;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    i += 2;
  }
  out = std::move(bytes);
  return true;
}

// "MMPP" or "MM PP": a mode and a PID.
bool ParseModePid(const std::string& text, std::pair<uint8_t, uint8_t>& out) {
  std::vector<uint8_t> bytes;
  if (!ParseHex(text, 2, bytes) || bytes.size() != 2) return false;
  out = {bytes[0], bytes[1]};
  return true;
}

bool ValidVin(const std::string& vin) {
  if (vin.size() != 17) return false;
  for (const char c : vin) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = c >= 'A' && c <= 'Z' && c != 'I' && c != 'O' && c != 'Q';
    if (!digit && !letter) return false;
  }
  return true;
}

enum class Section { kNone, kVehicle, kCycle, kFixed, kAnswers, kFaults };

// One key and value of a section into `scenario`; false with the reason.
bool Apply(Section section, const std::string& key, const std::string& value, Scenario& scenario,
           std::string& why) {
  switch (section) {
    case Section::kNone:
      why = "key outside a section";
      return false;
    case Section::kVehicle:
      if (key == "vin") {
        if (!ValidVin(value)) {
          why = "a VIN is 17 characters of 0-9 and A-Z without I, O and Q";
          return false;
        }
        scenario.vin = value;
        return true;
      }
      break;
    case Section::kCycle:
      for (const CycleEntry& entry : kCycleKeys) {
        if (key != entry.name) continue;
        if (!ParseNumber(value, entry.min, entry.max, scenario.cycle.*entry.field)) {
          char text[96];
          std::snprintf(text, sizeof text, "expected a number from %g to %g", entry.min, entry.max);
          why = text;
          return false;
        }
        return true;
      }
      break;
    case Section::kFixed:
      for (const QuantityEntry& entry : kQuantities) {
        if (key != entry.name) continue;
        double number = 0;
        if (!ParseNumber(value, entry.min, entry.max, number)) {
          char text[96];
          std::snprintf(text, sizeof text, "expected a number from %g to %g", entry.min, entry.max);
          why = text;
          return false;
        }
        scenario.fixed[entry.quantity] = number;
        return true;
      }
      break;
    case Section::kAnswers: {
      std::pair<uint8_t, uint8_t> modePid;
      if (!ParseModePid(key, modePid)) {
        why = "expected a mode and PID as four hex digits";
        return false;
      }
      std::vector<uint8_t> data;
      if (value != "none" && (!ParseHex(value, 64, data) || data.empty())) {
        why = "expected 1 to 64 hex bytes, or none";
        return false;
      }
      scenario.answers[modePid] = std::move(data);
      return true;
    }
    case Section::kFaults: {
      if (key == "answer_delay_ms" || key == "answer_split") {
        double number = 0;
        if (!ParseNumber(value, 0, key == "answer_split" ? 4096 : 60000, number) ||
            number != std::floor(number)) {
          why = "expected a whole number";
          return false;
        }
        (key == "answer_split" ? scenario.faults.answerSplit : scenario.faults.answerDelayMs) =
            static_cast<uint32_t>(number);
        return true;
      }
      if (key == "pid_error") {
        // "MMPP TEXT" or "MM PP TEXT"
        size_t split = value.find_first_of(" \t");
        if (split == 2) split = value.find_first_of(" \t", value.find_first_not_of(" \t", 2));
        std::pair<uint8_t, uint8_t> modePid;
        const std::string text = split == std::string::npos ? "" : Trim(value.substr(split));
        if (split == std::string::npos || !ParseModePid(value.substr(0, split), modePid) ||
            text.empty()) {
          why = "expected a mode and PID as four hex digits, then the answer text";
          return false;
        }
        scenario.faults.pidErrors.push_back({modePid, text});
        return true;
      }
      if (key == "fault") {
        ScheduledFault fault;
        if (!ParseScheduledFault(value, fault, why)) return false;
        scenario.faults.schedule.push_back(std::move(fault));
        return true;
      }
      for (const FlagEntry& entry : kFaultFlags) {
        if (key != entry.name) continue;
        if (!ParseFlag(value, scenario.faults.*entry.field)) {
          why = "expected on or off";
          return false;
        }
        return true;
      }
      break;
    }
  }
  why = "unknown key '" + key + "'";
  return false;
}

}  // namespace

const char* QuantityName(Quantity quantity) {
  for (const QuantityEntry& entry : kQuantities) {
    if (entry.quantity == quantity) return entry.name;
  }
  return "?";
}

bool QuantityFromName(const std::string& name, Quantity& quantity) {
  for (const QuantityEntry& entry : kQuantities) {
    if (name == entry.name) {
      quantity = entry.quantity;
      return true;
    }
  }
  return false;
}

bool ParseScenario(const std::string& text, Scenario& out, std::string& error) {
  if (text.size() > kMaxScenarioBytes) {
    error = "scenario larger than 64 KiB";
    return false;
  }
  Scenario scenario;
  Section section = Section::kNone;
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++lineNumber;
    const std::string raw = text.substr(start, end - start);
    start = end + 1;
    auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return false;
    };
    if (raw.size() > kMaxScenarioLine) return fail("line longer than 1024 characters");
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      static const std::pair<const char*, Section> kSections[] = {
          {"[vehicle]", Section::kVehicle}, {"[cycle]", Section::kCycle},
          {"[fixed]", Section::kFixed},     {"[answers]", Section::kAnswers},
          {"[faults]", Section::kFaults},
      };
      bool known = false;
      for (const auto& [name, which] : kSections) {
        if (line == name) {
          section = which;
          known = true;
        }
      }
      if (!known) return fail("unknown section " + line);
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return fail("expected key = value");
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    if (key.empty() || value.empty()) return fail("expected key = value");
    std::string why;
    if (!Apply(section, key, value, scenario, why)) return fail(why);
  }
  out = std::move(scenario);
  return true;
}

bool LoadScenarioFile(const std::string& path, Scenario& out, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path;
    return false;
  }
  std::string text(kMaxScenarioBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  return ParseScenario(text, out, error);
}

}  // namespace tarvex::sim
