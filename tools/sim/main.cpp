// tarvex-sim: the virtual vehicle served over TCP, for the library's "tcp:HOST:PORT" transport;
// with --relay, a device on a serial line carried over TCP (the firmware in QEMU) served instead.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "build_info.h"
#include "command_line.h"
#include "elm_face.h"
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

int Usage(const char* problem) {
  if (problem != nullptr) {
    std::fprintf(stderr, "tarvex-sim: %s\nTry 'tarvex-sim --help'.\n", problem);
    return 2;
  }
  std::fputs(tarvex::sim::SimUsage(), stdout);
  return 0;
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
    const tarvex::sim::RelayDevice& device = options.device;
    if (device.serialPath.empty()) {
      std::printf("tarvex-sim on %s, relaying to the device at %s\n", relay.Listening().c_str(),
                  relay.DeviceName().c_str());
    } else {
      std::printf("tarvex-sim on %s, relaying to the device on %s at %u baud\n",
                  relay.Listening().c_str(), relay.DeviceName().c_str(),
                  static_cast<unsigned>(device.baud));
    }
    std::fflush(stdout);
  }

  StatusPrinter printer;
  if (!quiet)
    relay.SetEventLog([&](const std::string& line) { printer.Note("tarvex-sim: " + line); });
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
  tarvex::sim::SimCommandLine commandLine = tarvex::sim::ParseSimCommandLine(argc, argv);
  switch (commandLine.outcome) {
    case tarvex::sim::SimCommandLine::Outcome::kHelp:
      return Usage(nullptr);
    case tarvex::sim::SimCommandLine::Outcome::kVersion:
      std::printf("tarvex-sim %s\nbuild: %s\n", TARVEX_TOOLS_VERSION, TARVEX_TOOLS_BUILD);
      return 0;
    case tarvex::sim::SimCommandLine::Outcome::kUsageError:
      return Usage(commandLine.problem.c_str());
    case tarvex::sim::SimCommandLine::Outcome::kRun:
      break;
  }
  // From the start: an interrupt while it sets up still ends it through its clean-up (the ELM327
  // terminal's link is removed), once serving begins.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  tarvex::sim::SimOptions& options = commandLine.options;
  const std::string& portFile = commandLine.portFile;
  const std::string& scenarioPath = commandLine.scenarioPath;
  const bool quiet = commandLine.quiet;
  if (commandLine.relayed) return RunRelay(commandLine.relay, portFile, quiet);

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
  tarvex::sim::AddCommandLineFaults(commandLine.faults, options.faults);

  tarvex::platform::Platform& platform = tarvex::platform::DefaultPlatform();
  auto model = std::make_shared<tarvex::sim::DriveCycleModel>(scenario, platform.clock.NowMs());
  tarvex::sim::SimServer server(options, model, platform.clock, platform.crypto);
  tarvex::platform::SecureZero(options.masterKey, sizeof options.masterKey);
  std::string error;
  if (!server.Listen(error)) return Fail(error);
  if (!WritePortFile(portFile, server.Port())) return Fail("cannot write " + portFile);

  // The ELM327 faces serve the same vehicle, with the same faults.
  tarvex::sim::ElmFaces elmFaces;
  tarvex::sim::ElmFaces::Request elm;
  elm.host = options.listenHost;
  elm.tcp = commandLine.elmTcp;
  elm.port = commandLine.elmPort;
  elm.ptyLink = commandLine.elmPty;
  elm.options.paceMs = commandLine.elmPaceMs;
  elm.options.faults = options.faults;
  if ((elm.tcp || !elm.ptyLink.empty()) && !elmFaces.Start(elm, model, platform.clock, error)) {
    return Fail(error);
  }

  if (!quiet) {
    std::printf("tarvex-sim on %s, VID %04X PID %04X\n", server.Listening().c_str(),
                options.vendorId, options.productId);
    for (const std::string& face : elmFaces.Describe()) std::printf("%s\n", face.c_str());
    std::fflush(stdout);
  }

  StatusPrinter printer;
  server.SetEventLog([&](const std::string& line, bool problem) {
    if (!quiet) {
      printer.Note("tarvex-sim: " + line);
    } else if (problem) {
      std::fprintf(stderr, "tarvex-sim: %s\n", line.c_str());
    }
  });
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
  elmFaces.Stop();
  if (!quiet) std::printf("%starvex-sim stopped\n", printer.Terminal() ? "\n" : "");
  return ok ? 0 : Fail(error);
}
