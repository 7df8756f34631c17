// tarvex-sim: the virtual vehicle served over TCP, for the library's "tcp:HOST:PORT" transport;
// with --relay, a device on a serial line carried over TCP (the firmware in QEMU) served instead.
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/tcp/socket_shim.h"
#include "relay_server.h"
#include "sim/drive_cycle_model.h"
#include "sim/scenario.h"
#include "sim_server.h"

#include "../common/terminal.h"

namespace {

std::atomic<bool> g_stop{false};

constexpr size_t kStatusColumns = 79;

extern "C" void OnSignal(int) {
  g_stop.store(true);
}

const char kUsage[] =
    "usage: tarvex-sim [options]\n"
    "\n"
    "  --listen ADDR            address to listen on (default 127.0.0.1)\n"
    "  --port N                 port (default 20534; 0 takes a free one)\n"
    "  --port-file FILE         write the port listened on into FILE\n"
    "  --relay HOST:PORT        serve the device on the serial line at HOST:PORT (such as\n"
    "                           QEMU's -serial tcp:...) instead of the virtual vehicle; the\n"
    "                           options below, of the virtual vehicle, do not go with it\n"
    "  --key HEX                master key, 32 hex digits (default: the build's key)\n"
    "  --vid HEX --pid HEX      USB vendor and product id to announce (default 1209 1001)\n"
    "  --scenario FILE          drive cycle, fixed values, VIN and faults (docs/scenario.md)\n"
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
    "  --quiet                  no status output\n";

int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "tarvex-sim: %s\n\n", problem);
  std::fputs(kUsage, problem != nullptr ? stderr : stdout);
  return problem != nullptr ? 2 : 0;
}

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
  bool tarvex::sim::ScenarioFaults::*flag;
} kFaultSwitches[] = {
    {"--withhold-next-answer", &tarvex::sim::ScenarioFaults::withholdNextAnswer},
    {"--locked-notice-next", &tarvex::sim::ScenarioFaults::lockedNoticeNextCommand},
    {"--corrupt-next-tag", &tarvex::sim::ScenarioFaults::corruptNextTag},
    {"--no-elm-banner", &tarvex::sim::ScenarioFaults::noElmBanner},
    {"--unplugged", &tarvex::sim::ScenarioFaults::unplugged},
    {"--legacy", &tarvex::sim::ScenarioFaults::legacyFirmware},
};

bool* FaultSwitch(const std::string& arg, tarvex::sim::ScenarioFaults& faults) {
  for (const auto& entry : kFaultSwitches) {
    if (arg == entry.name) return &(faults.*entry.flag);
  }
  return nullptr;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "tarvex-sim: %s\n", message.c_str());
  return 1;
}

const char* PhaseName(tarvex::sim::DrivePhase phase) {
  switch (phase) {
    case tarvex::sim::DrivePhase::kIdle:
      return "idle";
    case tarvex::sim::DrivePhase::kAccelerate:
      return "accelerate";
    case tarvex::sim::DrivePhase::kCruise:
      return "cruise";
    case tarvex::sim::DrivePhase::kBrake:
      return "brake";
  }
  return "?";
}

// The options that shape the built-in virtual vehicle; a relayed device has its own ids, key
// and behaviour, so they are refused with --relay.
bool VehicleOption(const std::string& arg) {
  static const char* const kNames[] = {"--key",       "--vid",          "--pid",
                                       "--scenario",  "--answer-delay", "--answer-split",
                                       "--pid-error", "--fault",        "--no-report-id"};
  for (const char* name : kNames) {
    if (arg == name) return true;
  }
  for (const auto& entry : kFaultSwitches) {
    if (arg == entry.name) return true;
  }
  return false;
}

bool WritePortFile(const std::string& path, uint16_t port) {
  if (path.empty()) return true;
  std::ofstream out(path, std::ios::trunc);
  out << port << '\n';
  return static_cast<bool>(out);
}

// Status lines: on a terminal one line rewritten in place, elsewhere a line on every change of
// `event` and every five seconds besides.
class StatusPrinter {
 public:
  void Print(const std::string& text, const std::string& event) {
    std::string line = text;
    if (line.size() > kStatusColumns) line.resize(kStatusColumns);
    if (terminal_) {
      std::printf("\r%s\x1b[K", line.c_str());
      std::fflush(stdout);
      return;
    }
    const uint64_t now = tarvex::platform::net::MonotonicMs();
    if (event != lastEvent_ || now - lastPlain_ >= 5000) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      lastEvent_ = event;
      lastPlain_ = now;
    }
  }
  // A line of its own, kept on a terminal too.
  void Note(const std::string& text) {
    std::printf("%s%s\n", terminal_ ? "\r\x1b[K" : "", text.c_str());
    std::fflush(stdout);
  }
  bool Terminal() const { return terminal_; }

 private:
  const bool terminal_ = tarvex::tools::IsTerminal(stdout);
  std::string lastEvent_;
  uint64_t lastPlain_ = 0;
};

int RunRelay(tarvex::sim::RelayOptions options, const std::string& portFile, bool quiet) {
  tarvex::platform::Platform& platform = tarvex::platform::DefaultPlatform();
  tarvex::sim::RelayServer relay(options, platform.clock);
  std::string error;
  if (!relay.Listen(error)) return Fail(error);
  if (!WritePortFile(portFile, relay.Port())) return Fail("cannot write " + portFile);
  if (!quiet) {
    std::printf("tarvex-sim on %s, relaying to the device at %s:%u\n", relay.Listening().c_str(),
                options.deviceHost.c_str(), options.devicePort);
    std::fflush(stdout);
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  StatusPrinter printer;
  uint32_t problemsShown = 0;
  const auto onStatus = [&](const tarvex::sim::RelayStatus& s) {
    // Problems are told even with --quiet: they are why a library's open failed.
    if (s.problems != problemsShown) {
      problemsShown = s.problems;
      if (quiet) {
        std::fprintf(stderr, "tarvex-sim: %s\n", s.problem.c_str());
      } else {
        printer.Note("tarvex-sim: " + s.problem);
      }
    }
    if (quiet) return;
    const std::string client =
        s.client.empty() ? "waiting" : s.client + (s.identified ? " relayed" : " identifying");
    printer.Print("#" + std::to_string(s.connections) + " " + client + " | " +
                      std::to_string(s.reportsIn) + "/" + std::to_string(s.reportsOut) +
                      " | device " + s.device + " #" + std::to_string(s.deviceConnections),
                  s.client + (s.identified ? "+" : "-"));
  };
  const bool ok = relay.Run(g_stop, onStatus, error);
  if (!quiet) std::printf("%starvex-sim stopped\n", printer.Terminal() ? "\n" : "");
  return ok ? 0 : Fail(error);
}

}  // namespace

int main(int argc, char** argv) {
  tarvex::sim::SimOptions options;
  options.port = 20534;
  std::string portFile;
  std::string scenarioPath;
  bool quiet = false;
  tarvex::sim::ScenarioFaults cli;
  std::string keyHex;
  tarvex::sim::RelayOptions relay;
  bool relayed = false;
  std::string vehicleOption;  // the first option given that only the virtual vehicle takes
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    uint32_t number = 0;
    if (vehicleOption.empty() && VehicleOption(arg)) vehicleOption = arg;
    if (arg == "--listen" && hasValue) {
      options.listenHost = argv[++i];
    } else if (arg == "--port" && hasValue) {
      if (!ParseUnsigned(argv[++i], 10, 65535, number)) return Usage("--port wants 0 to 65535");
      options.port = static_cast<uint16_t>(number);
    } else if (arg == "--port-file" && hasValue) {
      portFile = argv[++i];
    } else if (arg == "--relay" && hasValue) {
      if (!tarvex::platform::net::SplitHostPort(argv[++i], relay.deviceHost, relay.devicePort)) {
        return Usage("--relay wants HOST:PORT, e.g. 127.0.0.1:5555");
      }
      relayed = true;
    } else if (arg == "--key" && hasValue) {
      keyHex = argv[++i];
      if (!ParseKey(keyHex, options.masterKey)) return Usage("--key wants 32 hex digits");
      options.hasMasterKey = true;
    } else if ((arg == "--vid" || arg == "--pid") && hasValue) {
      if (!ParseUnsigned(argv[++i], 16, 0xFFFF, number)) return Usage("ids are 1 to 4 hex digits");
      (arg == "--vid" ? options.vendorId : options.productId) = static_cast<uint16_t>(number);
    } else if (arg == "--scenario" && hasValue) {
      scenarioPath = argv[++i];
    } else if (arg == "--answer-delay" && hasValue) {
      if (!ParseUnsigned(argv[++i], 10, 60000, number)) return Usage("--answer-delay wants ms");
      cli.answerDelayMs = number;
    } else if (arg == "--answer-split" && hasValue) {
      if (!ParseUnsigned(argv[++i], 10, 4096, number)) return Usage("--answer-split wants bytes");
      cli.answerSplit = number;
    } else if (arg == "--pid-error" && hasValue) {
      const std::string value = argv[++i];
      uint32_t modePid = 0;
      const size_t equals = value.find('=');
      if (equals != 4 || !ParseUnsigned(value.substr(0, 4).c_str(), 16, 0xFFFF, modePid) ||
          equals + 1 >= value.size()) {
        return Usage("--pid-error wants MMPP=TEXT, e.g. 010D=NO DATA");
      }
      cli.pidErrors.push_back(
          {{static_cast<uint8_t>(modePid >> 8), static_cast<uint8_t>(modePid & 0xFF)},
           value.substr(equals + 1)});
    } else if (arg == "--fault" && hasValue) {
      tarvex::sim::ScheduledFault fault;
      std::string why;
      if (!tarvex::sim::ParseScheduledFault(argv[++i], fault, why)) {
        return Usage(("--fault: " + why).c_str());
      }
      cli.schedule.push_back(std::move(fault));
    } else if (bool* flag = FaultSwitch(arg, cli)) {
      *flag = true;
    } else if (arg == "--no-report-id") {
      cli.inputReportId = false;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      return Usage(nullptr);
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }
  // The key text is no longer needed.
  tarvex::platform::SecureZero(keyHex.data(), keyHex.size());
  if (relayed) {
    tarvex::platform::SecureZero(options.masterKey, sizeof options.masterKey);
    if (!vehicleOption.empty()) {
      return Usage(
          (vehicleOption + " is an option of the virtual vehicle, not of --relay").c_str());
    }
    relay.listenHost = options.listenHost;
    relay.port = options.port;
    return RunRelay(relay, portFile, quiet);
  }

  tarvex::sim::Scenario scenario;
  if (!scenarioPath.empty()) {
    std::error_code ignored;
    if (std::filesystem::is_directory(scenarioPath, ignored)) {
      return Fail(scenarioPath + ": a folder, not a scenario file (docs/scenario.md)");
    }
    std::string error;
    if (!tarvex::sim::LoadScenarioFile(scenarioPath, scenario, error)) {
      return Fail(scenarioPath + ": " + error);
    }
  }
  // The command line's switches add to those of the scenario.
  options.faults = scenario.faults;
  auto& f = options.faults;
  if (cli.answerDelayMs != 0) f.answerDelayMs = cli.answerDelayMs;
  if (cli.answerSplit != 0) f.answerSplit = cli.answerSplit;
  for (const auto& entry : kFaultSwitches) f.*entry.flag |= cli.*entry.flag;
  if (!cli.inputReportId) f.inputReportId = false;
  f.pidErrors.insert(f.pidErrors.end(), cli.pidErrors.begin(), cli.pidErrors.end());
  f.schedule.insert(f.schedule.end(), cli.schedule.begin(), cli.schedule.end());

  tarvex::platform::Platform& platform = tarvex::platform::DefaultPlatform();
  auto model = std::make_shared<tarvex::sim::DriveCycleModel>(scenario, platform.clock.NowMs());
  tarvex::sim::SimServer server(options, model, platform.clock, platform.crypto);
  tarvex::platform::SecureZero(options.masterKey, sizeof options.masterKey);
  std::string error;
  if (!server.Listen(error)) return Fail(error);
  if (!WritePortFile(portFile, server.Port())) return Fail("cannot write " + portFile);

  if (!quiet) {
    std::printf("tarvex-sim on %s, VID %04X PID %04X\n", server.Listening().c_str(),
                options.vendorId, options.productId);
    std::fflush(stdout);
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  StatusPrinter printer;
  const auto onStatus = [&](const tarvex::sim::SimStatus& s) {
    if (quiet) return;
    const auto state = model->StateAt(platform.clock.NowMs());
    // At most 79 characters, so that the line never wraps on an 80-column terminal (a wrapped
    // line is not overwritten by the next one); the client's address is the part that gives way.
    char tail[80];
    std::snprintf(tail, sizeof tail, " | %llu/%llu | %s %.0f km/h %.0f rpm g%d %.0f C",
                  static_cast<unsigned long long>(s.reportsIn),
                  static_cast<unsigned long long>(s.reportsOut), PhaseName(state.phase),
                  state.speedKmh, state.rpm, state.gear, state.coolantC);
    const std::string client =
        s.client.empty() ? "waiting" : s.client + (s.secure ? " secure" : " plain");
    std::string line = "#" + std::to_string(s.connections) + " " + client;
    const size_t room = kStatusColumns > std::strlen(tail) ? kStatusColumns - std::strlen(tail) : 0;
    if (line.size() > room) line.resize(room);
    printer.Print(line + tail, s.client + (s.secure ? "+" : "-"));
  };
  const bool ok = server.Run(g_stop, onStatus, error);
  if (!quiet) std::printf("%starvex-sim stopped\n", printer.Terminal() ? "\n" : "");
  return ok ? 0 : Fail(error);
}
