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

// The latest start: a day into the cycle, far past any warm-up or trouble code's time.
constexpr double kMaxStartS = 86400;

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

// Words of a value, split at blanks and commas.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (IsBlank(c) || c == ',') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool ParseWhole(const std::string& text, double max, uint32_t& out) {
  double number = 0;
  if (!ParseNumber(text, 0, max, number) || number != std::floor(number)) return false;
  out = static_cast<uint32_t>(number);
  return true;
}

bool ParseEcu(const std::string& text, device::EcuIndex& ecu) {
  if (text == "engine") return ecu = device::EcuIndex::kEngine, true;
  if (text == "transmission") return ecu = device::EcuIndex::kTransmission, true;
  return false;
}

constexpr double kMaxScenarioSeconds = 864000;  // ten days of driving

// "P0300 = at=60 pending_s=5 mil heal=150 ecu=engine" or "when=coolant_c>100".
bool ParseDtc(const std::string& key, const std::string& value, device::DtcDefinition& dtc,
              std::string& why) {
  if (!ParseDtcCode(key, dtc.code)) {
    why = "expected a code such as P0300 (P, C, B or U, then four hex digits, the first 0-3)";
    return false;
  }
  bool when = false;
  for (const std::string& word : Words(value)) {
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const std::string arg = equals == std::string::npos ? "" : word.substr(equals + 1);
    bool ok = true;
    if (name == "ecu") {
      ok = ParseEcu(arg, dtc.ecu);
    } else if (name == "at") {
      ok = ParseWhole(arg, kMaxScenarioSeconds, dtc.atS);
      when = when || ok;
    } else if (name == "when") {
      const size_t op = arg.find_first_of("<>");
      Quantity quantity{};
      ok = op != std::string::npos && QuantityFromName(arg.substr(0, op), quantity) &&
           ParseNumber(arg.substr(op + 1), -1e6, 1e6, dtc.limit);
      if (ok) {
        dtc.onCondition = true;
        dtc.quantity = quantity;
        dtc.below = arg[op] == '<';
        when = true;
      }
    } else if (name == "pending_s") {
      ok = ParseWhole(arg, kMaxScenarioSeconds, dtc.pendingS);
    } else if (name == "pending_only" && arg.empty()) {
      dtc.confirms = false;
    } else if (name == "mil") {
      ok = arg.empty() ? (dtc.mil = true) : ParseFlag(arg, dtc.mil);
    } else if (name == "heal") {
      ok = ParseWhole(arg, kMaxScenarioSeconds, dtc.healS) && dtc.healS > 0;
    } else {
      why = "unknown word '" + word + "' (ecu, at, when, pending_s, pending_only, mil, heal)";
      return false;
    }
    if (!ok) {
      why = "bad value in '" + word + "'";
      return false;
    }
  }
  if (!when) {
    why = "a code needs at=SECONDS or when=QUANTITY>LIMIT";
    return false;
  }
  return true;
}

// "F1A0 = 01 02 03" or "transmission.F1A0 = \"TEXT\" secured delay_ms=2500".
bool ParseDid(const std::string& key, const std::string& value, ScenarioDid& did,
              std::string& why) {
  std::string id = key;
  const size_t dot = key.find('.');
  if (dot != std::string::npos) {
    id = key.substr(dot + 1);
    if (!ParseEcu(key.substr(0, dot), did.ecu)) {
      why = "expected engine. or transmission. before the identifier";
      return false;
    }
  }
  std::vector<uint8_t> idBytes;
  if (id.size() != 4 || !ParseHex(id, 2, idBytes) || idBytes.size() != 2) {
    why = "expected a data identifier as four hex digits";
    return false;
  }
  did.did = static_cast<uint16_t>(idBytes[0] << 8 | idBytes[1]);
  std::string rest = value;
  if (!rest.empty() && rest[0] == '"') {
    const size_t close = rest.find('"', 1);
    if (close == std::string::npos || close == 1) {
      why = "expected text between quotes";
      return false;
    }
    did.data.assign(rest.begin() + 1, rest.begin() + static_cast<std::ptrdiff_t>(close));
    rest = rest.substr(close + 1);
  }
  std::string hex;
  for (const std::string& word : Words(rest)) {
    if (word == "secured") {
      did.secured = true;
    } else if (word.rfind("delay_ms=", 0) == 0) {
      if (!ParseWhole(word.substr(9), 30000, did.delayMs)) {
        why = "expected delay_ms from 0 to 30000";
        return false;
      }
    } else if (did.data.empty() || !hex.empty()) {
      hex += word;
    } else {
      why = "unknown word '" + word + "'";
      return false;
    }
  }
  if (!hex.empty()) {
    std::vector<uint8_t> bytes;
    if (!did.data.empty() || !ParseHex(hex, 255, bytes)) {
      why = "expected 1 to 255 hex bytes or text in quotes";
      return false;
    }
    did.data = std::move(bytes);
  }
  if (did.data.empty() || did.data.size() > 255) {
    why = "expected 1 to 255 hex bytes or text in quotes";
    return false;
  }
  return true;
}

// "xor 5A5AA5A5, add 1000, rol 3, not": the steps from seed to key.
bool ParseKeyRule(const std::string& value, std::vector<device::KeyStep>& steps, std::string& why) {
  std::vector<device::KeyStep> parsed;
  const std::vector<std::string> words = Words(value);
  for (size_t i = 0; i < words.size(); ++i) {
    device::KeyStep step;
    const std::string& op = words[i];
    if (op == "not") {
      step.op = device::KeyStep::Op::kNot;
    } else if (op == "xor" || op == "add" || op == "rol") {
      step.op = op == "xor"   ? device::KeyStep::Op::kXor
                : op == "add" ? device::KeyStep::Op::kAdd
                              : device::KeyStep::Op::kRotateLeft;
      if (i + 1 >= words.size()) {
        why = "'" + op + "' needs a number";
        return false;
      }
      const std::string& arg = words[++i];
      uint32_t number = 0;
      const int base = op == "rol" ? 10 : 16;
      const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), number, base);
      if (ec != std::errc() || end != arg.data() + arg.size() || (op == "rol" && number > 31)) {
        why = "bad number '" + arg + "'";
        return false;
      }
      step.value = number;
    } else {
      why = "unknown step '" + op + "' (xor HEX, add HEX, rol BITS, not)";
      return false;
    }
    if (parsed.size() >= device::kMaxKeySteps) {
      why = "at most 4 steps";
      return false;
    }
    parsed.push_back(step);
  }
  if (parsed.empty()) {
    why = "expected steps such as: xor 5A5AA5A5, add 1000";
    return false;
  }
  steps = std::move(parsed);
  return true;
}

enum class Section { kNone, kVehicle, kCycle, kFixed, kAnswers, kFaults, kDtcs, kDids, kUds };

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
      if (key == "start_s") {
        if (!ParseNumber(value, 0, kMaxStartS, scenario.startS)) {
          why = "expected a number of seconds from 0 to 86400";
          return false;
        }
        return true;
      }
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
    case Section::kDtcs: {
      if (scenario.dtcs.size() >= kMaxScenarioDtcs) {
        why = "at most 32 codes";
        return false;
      }
      device::DtcDefinition dtc;
      if (!ParseDtc(key, value, dtc, why)) return false;
      scenario.dtcs.push_back(dtc);
      return true;
    }
    case Section::kDids: {
      if (scenario.dids.size() >= kMaxScenarioDids) {
        why = "at most 32 data identifiers";
        return false;
      }
      ScenarioDid did;
      if (!ParseDid(key, value, did, why)) return false;
      scenario.dids.push_back(std::move(did));
      return true;
    }
    case Section::kUds:
      if (key == "security_key") return ParseKeyRule(value, scenario.keySteps, why);
      break;
  }
  why = "unknown key '" + key + "'";
  return false;
}

}  // namespace

bool ParseDtcCode(const std::string& text, uint16_t& code) {
  static constexpr char kLetters[] = "PCBU";
  if (text.size() != 5) return false;
  int letter = -1;
  for (int i = 0; i < 4; ++i) {
    if (text[0] == kLetters[i]) letter = i;
  }
  const int first = HexDigit(text[1]);
  if (letter < 0 || first < 0 || first > 3) return false;
  uint16_t value = static_cast<uint16_t>(letter << 14 | first << 12);
  for (int i = 2; i < 5; ++i) {
    const int digit = HexDigit(text[static_cast<size_t>(i)]);
    if (digit < 0) return false;
    value = static_cast<uint16_t>(value | digit << (4 * (4 - i)));
  }
  code = value;
  return true;
}

std::string DtcCodeText(uint16_t code) {
  static constexpr char kLetters[] = "PCBU";
  char text[6];
  std::snprintf(text, sizeof text, "%c%01X%03X", kLetters[code >> 14], (code >> 12) & 0x3,
                code & 0xFFF);
  return text;
}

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
          {"[faults]", Section::kFaults},   {"[dtcs]", Section::kDtcs},
          {"[dids]", Section::kDids},       {"[uds]", Section::kUds},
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
