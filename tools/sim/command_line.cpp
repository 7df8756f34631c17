#include "command_line.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/crypto.h"
#include "platform/tcp/socket_shim.h"

namespace tarvex::sim {
namespace {

const char kUsage[] =
    "usage: tarvex-sim [options]\n"
    "\n"
    "  --listen ADDR            address to listen on (default 127.0.0.1)\n"
    "  --port N                 port (default 20534; 0 takes a free one)\n"
    "  --port-file FILE         write the port listened on into FILE\n"
    "  --relay HOST:PORT        serve the device on the serial line at HOST:PORT (such as\n"
    "                           QEMU's -serial tcp:...) instead of the virtual vehicle; the\n"
    "                           options below, of the virtual vehicle, do not go with it\n"
    "  --relay serial:PATH[,BAUD]\n"
    "                           the same with a board on the serial port PATH (such as\n"
    "                           /dev/ttyUSB0) at BAUD (default 115200, 8N1)\n"
    "  --key HEX                master key, 32 hex digits (default: the build's key)\n"
    "  --vid HEX --pid HEX      USB vendor and product id to announce (default 1209 1001)\n"
    "  --scenario FILE          drive cycle, fixed values, VIN and faults (docs/scenario.md)\n"
    "ELM327 faces (plain ELM327 text, docs/elm327.md), besides the library's port:\n"
    "  --elm-port N             serve ELM327 text on TCP port N, as Wi-Fi adapters do\n"
    "  --elm-pty PATH           serve ELM327 text on a pseudo-terminal linked at PATH\n"
    "  --elm-pace MS            time an ELM327 answer takes (default 30)\n"
    "faults (they add to the scenario's):\n"
    "  --answer-delay MS        answers become ready this long after their command\n"
    "  --answer-split N         cut the device bytes of every answer after N bytes\n"
    "  --pid-error MMPP=TEXT    answer TEXT (e.g. NO DATA) to this mode and PID\n"
    "  --withhold-next-answer   hold the first answer back until the next command\n"
    "  --locked-notice-next     answer the first command with the device-locked notice\n"
    "  --corrupt-next-tag       the first device record carries a wrong tag\n"
    "  --fault N:KIND[=ARG]     after N commands of each connection (0: at the first), the\n"
    "                           device commits the fault KIND; repeat for more faults (the\n"
    "                           library's open sends 5 commands, so 5 hits the first request):\n"
    "       locked-notice       the device-locked notice instead of the answer\n"
    "       bad-tag             the answer's record carries a wrong tag\n"
    "       replay              the previous answer's records again, instead of the answer\n"
    "       skip-seq            the answer's records skip one sequence number\n"
    "       plain-text[=TEXT]   plain TEXT and a prompt after the answer (default: the answer)\n"
    "       cut-record[=N]      the answer's bytes cut into reports after N bytes (1)\n"
    "       reset               the connection is reset instead of an answer\n"
    "       silence             nothing is sent from then on\n"
    "  --no-elm-banner          ATZ answers without \"ELM327\"\n"
    "  --unplugged              accept connections but never identify\n"
    "  --no-report-id           input reports start with the length byte\n"
    "  --legacy                 legacy firmware: no secure link\n"
    "  --quiet                  no status output and no log lines but problems\n"
    "  --version                the version and build\n"
    "\n"
    "status line (on a terminal one line rewritten in place; otherwise printed on every\n"
    "change of client and every 5 s):\n"
    "  #N CLIENT secure | IN/OUT | PHASE SPEED km/h RPM rpm gGEAR COOLANT C\n"
    "    #N         connections served so far (log lines carry the same number)\n"
    "    CLIENT     the library's address, or waiting; secure once the handshake is done,\n"
    "               plain before it and with --legacy\n"
    "    IN/OUT     HID reports from the library and to it, counted over all connections\n"
    "    PHASE ...  the drive cycle now: idle, accelerate, cruise or brake; vehicle speed,\n"
    "               engine speed, gear (0: neutral) and coolant temperature\n"
    "  with --relay:  #N CLIENT relayed | IN/OUT | device HOST:PORT #M\n"
    "    relayed once the device identified itself (identifying before); #M the times the\n"
    "    device's line was opened\n"
    "log lines: a client's arrival and end (with its cause and reports), a failed handshake\n"
    "(on standard error with --quiet) and each fault the device commits.\n";

bool ParseUnsigned(const char* text, int base, uint32_t max, uint32_t& out) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, base);
  const bool digitFirst = std::isxdigit(static_cast<unsigned char>(text[0])) != 0;
  if (!digitFirst || *end != '\0' || value > max) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

bool ParseKey(const std::string& hex, uint8_t (&key)[16]) {
  if (hex.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    uint32_t byte = 0;
    const std::string pair = hex.substr(2 * i, 2);
    if (!ParseUnsigned(pair.c_str(), 16, 0xFF, byte)) return false;
    key[i] = static_cast<uint8_t>(byte);
  }
  return true;
}

// The fault switches that take no value: each sets one flag, which adds to the scenario's.
const struct {
  const char* name;
  bool ScenarioFaults::*flag;
} kFaultSwitches[] = {
    {"--withhold-next-answer", &ScenarioFaults::withholdNextAnswer},
    {"--locked-notice-next", &ScenarioFaults::lockedNoticeNextCommand},
    {"--corrupt-next-tag", &ScenarioFaults::corruptNextTag},
    {"--no-elm-banner", &ScenarioFaults::noElmBanner},
    {"--unplugged", &ScenarioFaults::unplugged},
    {"--legacy", &ScenarioFaults::legacyFirmware},
};

bool* FaultSwitch(const std::string& arg, ScenarioFaults& faults) {
  for (const auto& entry : kFaultSwitches) {
    if (arg == entry.name) return &(faults.*entry.flag);
  }
  return nullptr;
}

// The options that shape the built-in virtual vehicle; a relayed device has its own ids, key
// and behaviour, so they are refused with --relay.
bool VehicleOption(const std::string& arg) {
  static const char* const kNames[] = {
      "--key",       "--vid",   "--pid",          "--scenario", "--answer-delay", "--answer-split",
      "--pid-error", "--fault", "--no-report-id", "--elm-port", "--elm-pty",      "--elm-pace"};
  for (const char* name : kNames) {
    if (arg == name) return true;
  }
  for (const auto& entry : kFaultSwitches) {
    if (arg == entry.name) return true;
  }
  return false;
}

bool Refuse(SimCommandLine& line, std::string problem) {
  line.outcome = SimCommandLine::Outcome::kUsageError;
  line.problem = std::move(problem);
  return false;
}

// Reads the options into `line` until one ends the parse (false: help or a usage error).
bool ReadOptions(int argc, char** argv, SimCommandLine& line, std::string& keyHex,
                 std::string& vehicleOption) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    uint32_t number = 0;
    if (vehicleOption.empty() && VehicleOption(arg)) vehicleOption = arg;
    if (arg == "--listen" && hasValue) {
      line.options.listenHost = argv[++i];
    } else if (arg == "--port" && hasValue) {
      if (!ParseUnsigned(argv[++i], 10, 65535, number))
        return Refuse(line, "--port wants 0 to 65535");
      line.options.port = static_cast<uint16_t>(number);
    } else if (arg == "--port-file" && hasValue) {
      line.portFile = argv[++i];
    } else if (arg == "--relay" && hasValue) {
      std::string why;
      if (!ParseRelayDevice(argv[++i], line.relay.device, why)) return Refuse(line, why);
      line.relayed = true;
    } else if (arg == "--key" && hasValue) {
      keyHex = argv[++i];
      if (!ParseKey(keyHex, line.options.masterKey))
        return Refuse(line, "--key wants 32 hex digits");
      line.options.hasMasterKey = true;
    } else if ((arg == "--vid" || arg == "--pid") && hasValue) {
      if (!ParseUnsigned(argv[++i], 16, 0xFFFF, number))
        return Refuse(line, "ids are 1 to 4 hex digits");
      (arg == "--vid" ? line.options.vendorId : line.options.productId) =
          static_cast<uint16_t>(number);
    } else if (arg == "--scenario" && hasValue) {
      line.scenarioPath = argv[++i];
    } else if (arg == "--answer-delay" && hasValue) {
      if (!ParseUnsigned(argv[++i], 10, 60000, number))
        return Refuse(line, "--answer-delay wants ms");
      line.faults.answerDelayMs = number;
    } else if (arg == "--answer-split" && hasValue) {
      if (!ParseUnsigned(argv[++i], 10, 4096, number))
        return Refuse(line, "--answer-split wants bytes");
      line.faults.answerSplit = number;
    } else if (arg == "--pid-error" && hasValue) {
      const std::string value = argv[++i];
      uint32_t modePid = 0;
      const size_t equals = value.find('=');
      if (equals != 4 || !ParseUnsigned(value.substr(0, 4).c_str(), 16, 0xFFFF, modePid) ||
          equals + 1 >= value.size()) {
        return Refuse(line, "--pid-error wants MMPP=TEXT, e.g. 010D=NO DATA");
      }
      line.faults.pidErrors.push_back(
          {{static_cast<uint8_t>(modePid >> 8), static_cast<uint8_t>(modePid & 0xFF)},
           value.substr(equals + 1)});
    } else if (arg == "--fault" && hasValue) {
      ScheduledFault fault;
      std::string why;
      if (!ParseScheduledFault(argv[++i], fault, why)) {
        return Refuse(line, "--fault: " + why);
      }
      line.faults.schedule.push_back(std::move(fault));
    } else if (bool* flag = FaultSwitch(arg, line.faults)) {
      *flag = true;
    } else if (arg == "--no-report-id") {
      line.faults.inputReportId = false;
    } else if (arg == "--elm-port" && hasValue) {
      if (!ParseUnsigned(argv[++i], 10, 65535, number))
        return Refuse(line, "--elm-port wants 0 to 65535");
      line.elmTcp = true;
      line.elmPort = static_cast<uint16_t>(number);
    } else if (arg == "--elm-pty" && hasValue) {
      line.elmPty = argv[++i];
      if (line.elmPty.empty()) return Refuse(line, "--elm-pty wants a path");
    } else if (arg == "--elm-pace" && hasValue) {
      if (!ParseUnsigned(argv[++i], 10, kMaxElmPaceMs, number))
        return Refuse(line, "--elm-pace wants ms");
      line.elmPaceMs = number;
    } else if (arg == "--quiet") {
      line.quiet = true;
    } else if (arg == "--version") {
      line.outcome = SimCommandLine::Outcome::kVersion;
      return false;
    } else if (arg == "--help" || arg == "-h") {
      line.outcome = SimCommandLine::Outcome::kHelp;
      return false;
    } else {
      return Refuse(line, "unknown option " + arg);
    }
  }
  return true;
}

}  // namespace

const char* SimUsage() {
  return kUsage;
}

SimCommandLine ParseSimCommandLine(int argc, char** argv) {
  SimCommandLine line;
  line.options.port = 20534;
  std::string keyHex;
  std::string vehicleOption;  // the first option given that only the virtual vehicle takes
  if (ReadOptions(argc, argv, line, keyHex, vehicleOption) && line.relayed) {
    if (vehicleOption.empty()) {
      line.relay.listenHost = line.options.listenHost;
      line.relay.port = line.options.port;
    } else {
      Refuse(line, vehicleOption + " is an option of the virtual vehicle, not of --relay");
    }
  }
  // The key's text is no longer needed, nor the key unless the virtual vehicle runs.
  platform::SecureZero(keyHex.data(), keyHex.size());
  if (line.relayed || line.outcome != SimCommandLine::Outcome::kRun) {
    platform::SecureZero(line.options.masterKey, sizeof line.options.masterKey);
  }
  return line;
}

void AddCommandLineFaults(const ScenarioFaults& commandLine, ScenarioFaults& faults) {
  if (commandLine.answerDelayMs != 0) faults.answerDelayMs = commandLine.answerDelayMs;
  if (commandLine.answerSplit != 0) faults.answerSplit = commandLine.answerSplit;
  for (const auto& entry : kFaultSwitches) faults.*entry.flag |= commandLine.*entry.flag;
  if (!commandLine.inputReportId) faults.inputReportId = false;
  faults.pidErrors.insert(faults.pidErrors.end(), commandLine.pidErrors.begin(),
                          commandLine.pidErrors.end());
  faults.schedule.insert(faults.schedule.end(), commandLine.schedule.begin(),
                         commandLine.schedule.end());
}

}  // namespace tarvex::sim
