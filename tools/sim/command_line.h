// The command line of tarvex-sim: where to listen, and either the virtual vehicle with its key,
// ids, scenario and faults, or a device on a serial line to relay.
#pragma once

#include <string>

#include "relay_server.h"
#include "sim/elm_session.h"
#include "sim/scenario.h"
#include "sim_server.h"

namespace tarvex::sim {

struct SimCommandLine {
  enum class Outcome { kRun, kHelp, kVersion, kUsageError } outcome = Outcome::kRun;
  SimOptions options;  // the virtual vehicle's; its faults are set by AddCommandLineFaults
  std::string portFile;
  std::string scenarioPath;
  bool quiet = false;
  ScenarioFaults faults;  // the command line's own, which add to the scenario's
  // The ELM327 faces: a TCP port (where `options` listens) and a pseudo-terminal's link.
  bool elmTcp = false;
  uint16_t elmPort = 0;
  std::string elmPty;
  uint32_t elmPaceMs = kDefaultElmPaceMs;
  bool relayed = false;
  RelayOptions relay;   // with --relay; listens where `options` says
  std::string problem;  // kUsageError: one line, without the program name
};

// `argv` holds `argc` arguments, the program name first. The key's text is erased once read;
// with --relay no key is kept.
SimCommandLine ParseSimCommandLine(int argc, char** argv);

// The help text.
const char* SimUsage();

// The command line's faults added to `faults` (the scenario's).
void AddCommandLineFaults(const ScenarioFaults& commandLine, ScenarioFaults& faults);

}  // namespace tarvex::sim
