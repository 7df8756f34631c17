// The command line of tarvex-scan: global options, one command and its options, in any order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::scan {

struct LiveOptions {
  // Only PIDs that the library's support bitmaps mark, so a default round has no blank rows.
  std::vector<uint8_t> pids = {0x0C, 0x0D, 0x11, 0x04, 0x0E, 0x10, 0x05,
                               0x0F, 0x46, 0x3C, 0x42, 0x1F, 0x31};
  std::string csvPath;   // "-" is standard output
  std::string jsonPath;  // "-" is standard output
  uint32_t durationS = 0;
  uint32_t count = 0;
};

struct ScanOptions {
  std::string library;  // --lib, as given
  std::string name;     // --name
  uint32_t timeoutMs = 1000;
  bool list = false;
  bool version = false;  // --version: the tool's, and the library's with --lib or --name
  std::string command;   // info, pids, live, vin, raw, dtc or freeze; "" with --list
  LiveOptions live;
  std::vector<uint8_t> raw;  // the message of `raw`, CAN id first
  bool clear = false;        // dtc --clear
  bool yes = false;          // dtc --clear --yes: without asking
};

struct ParsedCommandLine {
  enum class Outcome { kRun, kHelp, kUsageError } outcome = Outcome::kRun;
  ScanOptions options;
  std::string help;      // kHelp: the text to show
  std::string problem;   // kUsageError: one line, without the program name
  std::string helpHint;  // kUsageError: the command that shows the help that applies
};

// `arguments` are UTF-8, the program name first.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace tarvex::scan
