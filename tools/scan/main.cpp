// tarvex-scan: an OBD-II client for any J2534 (04.04) library.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "j2534_client.h"
#include "passthru_registry.h"
#include "pid_decode.h"

#include "../common/terminal.h"

namespace {

using tarvex::scan::EcuAnswer;
using tarvex::scan::ScanSession;

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

const char kUsage[] =
    "usage: tarvex-scan [--lib PATH | --name NAME] [--timeout MS] COMMAND [ARGS]\n"
    "       tarvex-scan --list\n"
    "\n"
    "  --lib PATH      the J2534 library to load\n"
    "  --name NAME     a library registered in ~/.passthru/*.json, by its NAME\n"
    "  --list          list the registered libraries\n"
    "  --timeout MS    wait for an answer this long (default 1000)\n"
    "\n"
    "commands:\n"
    "  info            versions of device, library and API; battery voltage\n"
    "  pids            the supported mode 1 PIDs, with names\n"
    "  live [--pids 0C,0D,...] [--csv FILE] [--duration SECONDS] [--count N]\n"
    "                  a refreshing table of live values with trend lines\n"
    "  vin             the vehicle identification number\n"
    "  raw HEX...      send one message (CAN id first, e.g. 00 00 07 DF 02 01 0D) and print\n"
    "                  every message read\n";

int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "tarvex-scan: %s\n\n", problem);
  std::fputs(kUsage, problem != nullptr ? stderr : stdout);
  return problem != nullptr ? 2 : 0;
}

int Fail(const std::string& error) {
  std::fprintf(stderr, "tarvex-scan: %s\n", error.c_str());
  return 1;
}

bool ParseNumber(const char* text, uint32_t max, uint32_t& out) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || value > max) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

// Terminal columns of UTF-8 text: every byte but the continuation bytes.
size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

std::string Pad(const std::string& text, size_t width) {
  const size_t columns = Columns(text);
  return columns >= width ? text : text + std::string(width - columns, ' ');
}

// The answer of the engine ECU (0x7E8) when it answered, else the first.
const EcuAnswer* MainAnswer(const std::vector<EcuAnswer>& answers) {
  for (const EcuAnswer& answer : answers) {
    if (answer.canId == 0x7E8) return &answer;
  }
  return answers.empty() ? nullptr : &answers.front();
}

int Info(ScanSession& session, const std::string& libraryPath) {
  std::string firmware, dll, api, error;
  uint32_t millivolts = 0;
  if (!session.Versions(firmware, dll, api, error)) return Fail(error);
  if (!session.BatteryMillivolts(millivolts, error)) return Fail(error);
  std::printf("Library:   %s\n", libraryPath.c_str());
  std::printf("Firmware:  %s\n", firmware.c_str());
  std::printf("DLL:       %s\n", dll.c_str());
  std::printf("API:       %s\n", api.c_str());
  std::printf("Battery:   %.1f V\n", millivolts / 1000.0);
  return 0;
}

int Pids(ScanSession& session, uint32_t timeoutMs) {
  std::string error;
  std::vector<uint8_t> supported;
  for (int base = 0; base <= 0xE0; base += 0x20) {
    std::vector<EcuAnswer> answers;
    if (!session.Request(1, static_cast<uint8_t>(base), timeoutMs, answers, error)) {
      return Fail(error);
    }
    const EcuAnswer* answer = MainAnswer(answers);
    if (answer == nullptr || answer->data.size() < 6) {
      if (base == 0) return Fail("no answer to the PID-support request 01 00");
      break;
    }
    const uint8_t bitmap[4] = {answer->data[2], answer->data[3], answer->data[4], answer->data[5]};
    const auto pids = tarvex::scan::SupportedPids(static_cast<uint8_t>(base), bitmap);
    supported.insert(supported.end(), pids.begin(), pids.end());
    if ((bitmap[3] & 1) == 0) break;
  }
  std::printf("Supported PIDs of mode 1 (%zu):\n", supported.size());
  for (const uint8_t pid : supported) {
    std::printf("  %02X  %s\n", pid, tarvex::scan::PidName(pid).c_str());
  }
  return 0;
}

int Vin(ScanSession& session, uint32_t timeoutMs) {
  std::string error;
  std::vector<EcuAnswer> answers;
  if (!session.Request(9, 2, timeoutMs, answers, error)) return Fail(error);
  const EcuAnswer* answer = MainAnswer(answers);
  std::string vin;
  if (answer == nullptr || answer->data.size() < 2 ||
      !tarvex::scan::DecodeVin(answer->data.data() + 2, answer->data.size() - 2, vin)) {
    return Fail("no VIN in the answer to 09 02");
  }
  std::printf("VIN: %s\n", vin.c_str());
  return 0;
}

int Raw(ScanSession& session, const std::string& hex, uint32_t timeoutMs) {
  std::vector<uint8_t> data;
  if (!tarvex::scan::ParseHexBytes(hex, 4128, data) || data.size() < 4) {
    return Usage("raw wants hex bytes, a CAN id of 4 bytes first");
  }
  std::string error;
  std::vector<PASSTHRU_MSG> messages;
  if (!session.Raw(data, timeoutMs, messages, error)) return Fail(error);
  for (const PASSTHRU_MSG& m : messages) {
    std::printf("rx status=0x%02X ts=%u size=%u:", static_cast<unsigned>(m.RxStatus),
                static_cast<unsigned>(m.Timestamp), static_cast<unsigned>(m.DataSize));
    const uint32_t size = m.DataSize < sizeof m.Data ? m.DataSize : sizeof m.Data;
    for (uint32_t i = 0; i < size; ++i) std::printf(" %02X", m.Data[i]);
    std::printf("\n");
  }
  if (messages.empty()) std::printf("no message\n");
  return 0;
}

struct LiveOptions {
  std::vector<uint8_t> pids = {0x0C, 0x0D, 0x11, 0x04, 0x0B, 0x10, 0x05,
                               0x0F, 0x46, 0x5C, 0x2F, 0x42, 0x1F};
  std::string csv;
  uint32_t durationS = 0;
  uint32_t count = 0;
};

void CsvQuoted(std::ofstream& out, const std::string& text) {
  out << '"';
  for (const char c : text) out << (c == '"' ? std::string("\"\"") : std::string(1, c));
  out << '"';
}

int Live(ScanSession& session, const LiveOptions& options, uint32_t timeoutMs) {
  constexpr size_t kTrend = 24;
  constexpr uint32_t kLeastRoundMs = 200;
  const bool terminal = tarvex::tools::IsTerminal(stdout);
  std::ofstream csv;
  if (!options.csv.empty()) {
    csv.open(options.csv, std::ios::trunc);
    if (!csv) return Fail("cannot write " + options.csv);
    csv << "time_s";
    for (const uint8_t pid : options.pids) {
      const auto* info = tarvex::scan::FindPid(pid);
      csv << ',';
      CsvQuoted(csv, tarvex::scan::PidName(pid) + (info != nullptr && info->unit[0] != '\0'
                                                       ? std::string(" (") + info->unit + ")"
                                                       : std::string()));
    }
    csv << '\n';
  }
  std::map<uint8_t, std::vector<double>> history;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::string error;
  for (uint32_t round = 1; g_stop == 0; ++round) {
    const auto roundStart = std::chrono::steady_clock::now();
    std::map<uint8_t, double> values;
    for (const uint8_t pid : options.pids) {
      if (g_stop != 0) break;
      std::vector<EcuAnswer> answers;
      if (!session.Request(1, pid, timeoutMs, answers, error)) return Fail(error);
      const EcuAnswer* answer = MainAnswer(answers);
      double value = 0;
      if (answer != nullptr && answer->data.size() >= 2 &&
          tarvex::scan::DecodePid(pid, answer->data.data() + 2, answer->data.size() - 2, value)) {
        values[pid] = value;
        auto& series = history[pid];
        series.push_back(value);
        if (series.size() > kTrend) series.erase(series.begin());
      }
    }
    const double seconds = elapsed();
    std::string frame;
    char line[256];
    std::snprintf(line, sizeof line, "tarvex-scan live   round %u   %.1f s%s\n", round, seconds,
                  terminal ? "   (Ctrl-C ends)" : "");
    frame += line;
    frame += Pad("PID", 5) + Pad("Name", 31) + Pad("Value", 14) + "Trend\n";
    for (const uint8_t pid : options.pids) {
      const auto* info = tarvex::scan::FindPid(pid);
      std::snprintf(line, sizeof line, "%02X", pid);
      const auto it = values.find(pid);
      const std::string value = it != values.end() && info != nullptr
                                    ? tarvex::scan::FormatValue(*info, it->second)
                                    : std::string("-");
      frame += Pad(line, 5) + Pad(tarvex::scan::PidName(pid), 31) + Pad(value, 14) +
               tarvex::scan::Sparkline(history[pid]) + "\n";
    }
    // On a terminal the table is redrawn in place; elsewhere each round follows the last.
    std::fputs(terminal ? "\x1b[H\x1b[J" : "\n", stdout);
    std::fputs(frame.c_str(), stdout);
    std::fflush(stdout);
    if (csv.is_open()) {
      std::snprintf(line, sizeof line, "%.3f", seconds);
      csv << line;
      for (const uint8_t pid : options.pids) {
        csv << ',';
        const auto it = values.find(pid);
        if (it != values.end()) {
          std::snprintf(line, sizeof line, "%.3f", it->second);
          csv << line;
        }
      }
      csv << '\n';
      csv.flush();
    }
    if (options.count != 0 && round >= options.count) break;
    if (options.durationS != 0 && elapsed() >= options.durationS) break;
    // Rounds of a fast library are spaced out; the wait is cut short by Ctrl-C.
    while (g_stop == 0 && std::chrono::steady_clock::now() - roundStart <
                              std::chrono::milliseconds(kLeastRoundMs)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return 0;
}

bool ParsePidList(const std::string& text, std::vector<uint8_t>& pids) {
  std::vector<uint8_t> bytes;
  if (!tarvex::scan::ParseHexBytes(text, 64, bytes) || bytes.empty()) return false;
  pids = bytes;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string libraryPath;
  std::string name;
  uint32_t timeoutMs = 1000;
  bool list = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    if (option == "--lib" && hasValue) {
      libraryPath = argv[++i];
    } else if (option == "--name" && hasValue) {
      name = argv[++i];
    } else if (option == "--timeout" && hasValue) {
      if (!ParseNumber(argv[++i], 600000, timeoutMs)) return Usage("--timeout wants milliseconds");
    } else if (option == "--list") {
      list = true;
    } else if (option == "--help" || option == "-h") {
      return Usage(nullptr);
    } else {
      return Usage(("unknown option " + option).c_str());
    }
  }

  const std::string registry = tarvex::scan::DefaultRegistryDirectory();
  const auto entries = registry.empty() ? std::vector<tarvex::scan::PassThruEntry>{}
                                        : tarvex::scan::ListRegistry(registry);
  if (list) {
    if (entries.empty()) std::printf("no J2534 library registered in %s\n", registry.c_str());
    for (const auto& entry : entries) {
      std::printf("%-24s %-20s %s\n", entry.name.c_str(), entry.vendor.c_str(),
                  entry.library.c_str());
    }
    return 0;
  }
  if (i >= argc) return Usage("no command");
  const std::string command = argv[i++];

  if (libraryPath.empty()) {
    if (!name.empty()) {
      for (const auto& entry : entries) {
        if (entry.name == name) libraryPath = entry.library;
      }
      if (libraryPath.empty()) return Fail("no library named '" + name + "' in " + registry);
    } else if (entries.size() == 1) {
      libraryPath = entries[0].library;
    } else {
      return Usage("choose a library with --lib PATH or --name NAME (see --list)");
    }
  }

  LiveOptions live;
  std::string rawHex;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (command == "live" && arg == "--pids" && hasValue) {
      if (!ParsePidList(argv[++i], live.pids)) return Usage("--pids wants hex PIDs: 0C,0D,05");
    } else if (command == "live" && arg == "--csv" && hasValue) {
      live.csv = argv[++i];
    } else if (command == "live" && arg == "--duration" && hasValue) {
      if (!ParseNumber(argv[++i], 864000, live.durationS)) return Usage("--duration wants seconds");
    } else if (command == "live" && arg == "--count" && hasValue) {
      if (!ParseNumber(argv[++i], 100000000, live.count)) return Usage("--count wants a number");
    } else if (command == "raw") {
      rawHex += arg + " ";
    } else {
      return Usage(("unexpected argument " + arg).c_str());
    }
  }
  if (command != "info" && command != "pids" && command != "live" && command != "vin" &&
      command != "raw") {
    return Usage(("unknown command " + command).c_str());
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  tarvex::scan::PassThruLibrary library;
  std::string error;
  if (!library.Load(libraryPath, error)) return Fail(error);
  int result = 0;
  {
    ScanSession session(library);
    if (!session.Start(error)) return Fail(error);
    if (command == "info") result = Info(session, libraryPath);
    if (command == "pids") result = Pids(session, timeoutMs);
    if (command == "live") result = Live(session, live, timeoutMs);
    if (command == "vin") result = Vin(session, timeoutMs);
    if (command == "raw") result = Raw(session, rawHex, timeoutMs);
  }
  return result;
}
