// tarvex-scan: an OBD-II client for any J2534 (04.04) library.
//
// The library's calls run on a thread of their own while the main thread watches for Ctrl-C:
// a library call may block for as long as it likes, and tarvex-scan still ends within about a
// second, leaving behind only whole rows and lines of output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "arguments.h"
#include "build_info.h"
#include "command_line.h"
#include "commands.h"
#include "console.h"
#include "guarded_run.h"
#include "interrupt.h"
#include "j2534_client.h"
#include "library_choice.h"
#include "live.h"
#include "output_file.h"
#include "passthru_registry.h"
#include "trouble_codes.h"

namespace {

using namespace tarvex::scan;

// How long a stopped job may take to return before tarvex-scan leaves without it.
constexpr std::chrono::milliseconds kGrace{900};

int Fail(const std::string& error) {
  std::fprintf(stderr, "tarvex-scan: %s\n", error.c_str());
  return 1;
}

int UsageError(const std::string& problem, const std::string& helpHint) {
  std::fprintf(stderr, "tarvex-scan: %s\nTry '%s'.\n", problem.c_str(), helpHint.c_str());
  return 2;
}

int List(const RegistryListing& listing, const Screen& screen) {
  std::string text;
  if (listing.entries.empty()) text = "no J2534 library registered in " + listing.where + "\n";
  for (const PassThruEntry& entry : listing.entries) {
    char line[1024];
    std::snprintf(line, sizeof line, "%-24s %-20s %s%s\n", entry.name.c_str(), entry.vendor.c_str(),
                  entry.bits != 0 ? (entry.bits == 64 ? "64-bit  " : "32-bit  ") : "",
                  entry.library.c_str());
    text += line;
  }
  if (!screen.Print(text)) return Fail(screen.out->Error());
  for (const RegistryProblem& problem : listing.problems) {
    std::fprintf(stderr, "tarvex-scan: %s: %s (left out)\n", problem.source.c_str(),
                 problem.reason.c_str());
  }
  return listing.problems.empty() ? 0 : 1;
}

// The files of tarvex-scan live, opened before the library is, so that a wrong path is told
// at once and not after the device was reached.
struct LiveFiles {
  OutputFile csv;
  OutputFile json;
  bool Open(const LiveOptions& live, std::string& error) {
    if (!live.csvPath.empty() && !csv.Open(live.csvPath)) {
      error = csv.Error();
      return false;
    }
    if (!live.jsonPath.empty() && !json.Open(live.jsonPath)) {
      error = json.Error();
      return false;
    }
    return true;
  }
};

// A question on the screen, answered on standard input: only "y" or "yes" goes on.
bool AskYes(const std::string& question) {
  std::fputs(question.c_str(), stdout);
  std::fflush(stdout);
  char answer[16] = {};
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
  const std::string text(answer);
  return text == "y\n" || text == "yes\n" || text == "Y\n" || text == "y" || text == "yes";
}

// The command on a started session, on the job's thread.
int RunCommand(const ScanOptions& options, const std::string& libraryPath, JobControl& control,
               const Screen& screen, bool redraw, LiveFiles& files, std::string& error) {
  PassThruLibrary library;
  if (!library.Load(libraryPath, error)) return 1;
  ScanSession session(library, &control.stop);
  if (options.version) return ShowLibraryVersions(session, screen, error);
  if (!session.Start(error)) return 1;
  const std::string& command = options.command;
  if (command == "info") return ShowInfo(session, screen, error);
  if (command == "pids") return ShowPids(session, options.timeoutMs, screen, error);
  if (command == "vin") return ShowVin(session, options.timeoutMs, screen, error);
  if (command == "raw") return ShowRaw(session, options.raw, options.timeoutMs, screen, error);
  if (command == "freeze") return ShowFreezeFrame(session, options.timeoutMs, screen, error);
  if (command == "dtc" && options.clear) {
    return ClearTroubleCodes(session, options.timeoutMs, options.yes, AskYes, screen, error);
  }
  if (command == "dtc") return ShowTroubleCodes(session, options.timeoutMs, screen, error);

  const LiveOptions& live = options.live;
  OutputFile& csv = files.csv;
  OutputFile& json = files.json;
  LiveOutputs outputs;
  if (live.csvPath != "-" && live.jsonPath != "-") outputs.table = &screen;
  outputs.redraw = redraw;
  outputs.csv = csv.IsOpen() ? &csv : nullptr;
  outputs.json = json.IsOpen() ? &json : nullptr;
  const int status = RunLive(session, live, options.timeoutMs, control, outputs, error);
  const bool closed = csv.Close() && json.Close();
  if (status == 0 && !closed) {
    error = csv.Failed() ? csv.Error() : json.Error();
    return 1;
  }
  return status;
}

// Leaves the process while a library call still blocks its thread: no destructor may run into
// the library. Output is whole once the output lock is held.
[[noreturn]] void LeaveNow(int status, const std::string& why, Console& console) {
  if (!OutputLock().try_lock_for(std::chrono::milliseconds(200))) {
    // A write itself blocks (a stalled pipe): leave all the same.
  }
  std::fflush(stdout);
  std::fprintf(stderr,
               "tarvex-scan: %s; the library did not return within a second, so it was left "
               "without PassThruClose\n",
               why.c_str());
  std::fflush(stderr);
  console.Restore();
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  Console console;
  OutputFile standardOutput;
  standardOutput.OpenStandardOutput();
  const Screen screen{&standardOutput, console.Utf8()};

  const ParsedCommandLine parsed = ParseCommandLine(Utf8Arguments(argc, argv));
  if (parsed.outcome == ParsedCommandLine::Outcome::kUsageError) {
    return UsageError(parsed.problem, parsed.helpHint);
  }
  if (parsed.outcome == ParsedCommandLine::Outcome::kHelp) {
    return screen.Print(parsed.help) ? 0 : Fail(standardOutput.Error());
  }
  const ScanOptions& options = parsed.options;
  if (options.version) {
    if (!screen.Print("tarvex-scan " TARVEX_TOOLS_VERSION "\nbuild: " TARVEX_TOOLS_BUILD "\n")) {
      return Fail(standardOutput.Error());
    }
    // The library's versions only when one was named: --version never waits for a device
    // that nobody asked about.
    if (options.library.empty() && options.name.empty()) {
      return standardOutput.Close() ? 0 : Fail(standardOutput.Error());
    }
  }
  const RegistryListing listing = ListInstalledLibraries();
  if (options.list && !options.version) return List(listing, screen);

  const LibraryChoice choice = ChooseLibrary(options, listing);
  if (choice.outcome == LibraryChoice::Outcome::kUsageError) {
    return UsageError(choice.problem, "tarvex-scan --help");
  }
  if (choice.outcome == LibraryChoice::Outcome::kNotFound) return Fail(choice.problem);

  std::string error;
  LiveFiles files;
  if (options.command == "live" && !files.Open(options.live, error)) return Fail(error);

  CatchInterrupts();
  JobControl control;
  const GuardedEnd end = RunGuarded(
      [&] {
        return RunCommand(options, choice.path, control, screen, console.Redraws(), files, error);
      },
      control, kGrace);
  const int interruptStatus = 128 + end.interrupt;
  if (!end.returned) {
    if (end.interrupt != 0) LeaveNow(interruptStatus, "interrupted", console);
    LeaveNow(0, "--duration is over", console);
  }
  if (end.interrupt != 0) {
    std::fprintf(stderr, "tarvex-scan: interrupted\n");
    return interruptStatus;
  }
  if (end.status != 0) return Fail(error);
  if (!standardOutput.Close()) return Fail(standardOutput.Error());
  return 0;
}
