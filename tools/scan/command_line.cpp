#include "command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "pid_decode.h"

namespace tarvex::scan {
namespace {

bool ParseDecimal(const std::string& text, uint32_t min, uint32_t max, uint32_t& out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value < min || value > max) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

// Checks a number before CLI11 converts it, so that the message says what the option wants.
CLI::Validator Decimal(uint32_t min, uint32_t max, const std::string& what) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        uint32_t ignored = 0;
        if (ParseDecimal(text, min, max, ignored)) return "";
        return "wants " + what + ", not '" + text + "'";
      },
      "", "");
}

// The PIDs of --pids, each once, in the order given.
bool ParsePidList(const std::string& text, std::vector<uint8_t>& pids) {
  std::vector<uint8_t> bytes;
  if (!ParseHexBytes(text, 256, bytes) || bytes.empty()) return false;
  std::vector<uint8_t> unique;
  for (const uint8_t pid : bytes) {
    if (std::find(unique.begin(), unique.end(), pid) == unique.end()) unique.push_back(pid);
  }
  pids = std::move(unique);
  return true;
}

// CLI11's texts reworded where they name its own terms ("1 required TEXT missing").
std::string Describe(const CLI::ParseError& error, const CLI::App& app, const CLI::App* command) {
  const std::string what = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    std::vector<std::string> extras = app.remaining(true);
    if (extras.empty()) return what;
    const std::string& first = extras.front();
    if (first.size() > 1 && first[0] == '-') return "unknown option " + first;
    if (command == nullptr) return "unknown command '" + first + "'";
    return "unexpected argument '" + first + "' for " + command->get_name();
  }
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    // "--count: wants a number ..." from the validators above
    const size_t colon = what.find(": ");
    if (colon != std::string::npos) return what.substr(0, colon) + what.substr(colon + 1);
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    const size_t colon = what.find(':');
    if (colon != std::string::npos && what.rfind("--", 0) == 0) {
      return what.substr(0, colon) + " wants a value";
    }
  }
  return what;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  ScanOptions& o = parsed.options;
  std::string pidText;
  std::vector<std::string> rawBytes;

  CLI::App app("tarvex-scan: an OBD-II client for any J2534 (04.04) library", "tarvex-scan");
  app.set_help_flag("-h,--help", "show this help; after a command, that command's");
  app.fallthrough();  // options of the tool may follow the command
  app.require_subcommand(0, 1);
  app.get_formatter()->column_width(30);
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");

  app.add_option("--lib", o.library, "the J2534 library to load (a file here: NAME or ./NAME)")
      ->type_name("PATH");
  app.add_option("--name", o.name, "a registered library, by its name (see --list)")
      ->type_name("NAME");
  app.add_option("--timeout", o.timeoutMs, "wait this long for an answer (default 1000)")
      ->type_name("MS")
      ->check(Decimal(1, 600000, "milliseconds from 1 to 600000"));
  app.add_flag("--list", o.list, "list the registered libraries");
  app.add_flag("--version", o.version,
               "version and build; with --lib or --name, the library's too");

  CLI::App* info = app.add_subcommand("info", "versions of device, library and API; battery");
  CLI::App* pids = app.add_subcommand("pids", "the supported mode 1 PIDs, with names");
  CLI::App* live = app.add_subcommand("live", "a refreshing table of live values, trend and age");
  CLI::App* vin = app.add_subcommand("vin", "the vehicle identification number");
  CLI::App* raw =
      app.add_subcommand("raw", "send one message in hex, CAN id first; print what comes back");
  CLI::App* dtc =
      app.add_subcommand("dtc", "the trouble codes of each ECU with their state; --clear clears");
  CLI::App* freeze = app.add_subcommand("freeze", "the freeze frame: its code and values");
  for (CLI::App* command : {info, pids, live, vin, raw, dtc, freeze}) {
    command->fallthrough()->group("Commands");
  }
  // Set after the commands were added, which would inherit it.
  app.footer(
      "Options may stand before or after the command; 'tarvex-scan COMMAND --help' shows the\n"
      "options of a command. A library is chosen with --lib, with --name, or is the only one\n"
      "registered (~/.passthru/*.json; on Windows HKLM\\SOFTWARE\\PassThruSupport.04.04).\n");

  live->add_option("--pids", pidText, "hex PIDs to read, e.g. 0C,0D,05 (each read once)")
      ->type_name("LIST")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            std::vector<uint8_t> ignored;
            return ParsePidList(text, ignored) ? "" : "wants hex PIDs such as 0C,0D,05";
          },
          "", ""));
  live->add_option("--csv", o.live.csvPath, "write every sample as a CSV row (- : standard output)")
      ->type_name("FILE");
  live->add_option("--json", o.live.jsonPath,
                   "write every sample as a JSON line (- : standard output)")
      ->type_name("FILE");
  live->add_option("--duration", o.live.durationS, "stop after this many seconds")
      ->type_name("SECONDS")
      ->check(Decimal(1, 864000, "seconds from 1 to 864000"));
  live->add_option("--count", o.live.count, "stop after N rounds")
      ->type_name("N")
      ->check(Decimal(1, 100000000, "a number of rounds from 1 to 100000000"));
  raw->add_option("bytes", rawBytes, "e.g. 00 00 07 DF 02 01 0D")->type_name("HEX");
  dtc->add_flag("--clear", o.clear, "clear the codes of every ECU (mode 04), after asking");
  dtc->add_flag("--yes", o.yes, "with --clear: do not ask");

  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  auto command = [&]() -> const CLI::App* {
    for (const CLI::App* c : {info, pids, live, vin, raw, dtc, freeze}) {
      if (c->parsed()) return c;
    }
    return nullptr;
  };
  auto usageError = [&](const std::string& problem) {
    parsed.outcome = ParsedCommandLine::Outcome::kUsageError;
    parsed.problem = problem;
    const CLI::App* chosen = command();
    parsed.helpHint = chosen != nullptr ? "tarvex-scan " + chosen->get_name() + " --help"
                                        : std::string("tarvex-scan --help");
    return parsed;
  };
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    parsed.outcome = ParsedCommandLine::Outcome::kHelp;
    parsed.help = app.help();
    if (!parsed.help.empty() && parsed.help.back() != '\n') parsed.help += '\n';
    // A command's help shows the tool's options too, which may stand anywhere.
    const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
    if (command() != nullptr && formatter != nullptr) {
      std::vector<const CLI::Option*> global;
      for (const CLI::Option* option : app.get_options()) {
        if (option != app.get_help_ptr()) global.push_back(option);
      }
      parsed.help += formatter->make_group("GLOBAL OPTIONS", false, global);
    }
    return parsed;
  } catch (const CLI::ParseError& error) {
    return usageError(Describe(error, app, command()));
  }

  const CLI::App* chosen = command();
  o.command = chosen != nullptr ? chosen->get_name() : "";
  if (!pidText.empty()) ParsePidList(pidText, o.live.pids);
  if (chosen == raw) {
    std::string hex;
    for (const std::string& part : rawBytes) hex += part + " ";
    if (!ParseHexBytes(hex, 4128, o.raw) || o.raw.size() < 4) {
      return usageError("raw wants hex bytes, a CAN id of 4 bytes first");
    }
  }
  if (o.live.csvPath == "-" && o.live.jsonPath == "-") {
    return usageError("--csv and --json cannot both write to standard output");
  }
  if (!o.library.empty() && !o.name.empty()) {
    return usageError("--lib and --name exclude each other");
  }
  if (o.command.empty() && !o.list && !o.version) {
    return usageError("no command (info, pids, live, vin, raw, dtc or freeze)");
  }
  if (o.yes && !o.clear) return usageError("--yes goes with dtc --clear");
  return parsed;
}

}  // namespace tarvex::scan
