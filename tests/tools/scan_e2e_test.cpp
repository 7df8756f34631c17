// tarvex-scan as a user runs it: against the built library on its in-process virtual vehicle,
// and against a J2534 library built to misbehave (fake_passthru.cpp). The library is copied into
// a scratch folder so that its INI file there is the test's own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_system.h"

extern char** environ;

namespace tarvex {
namespace {

using Clock = std::chrono::steady_clock;

struct ScanRun {
  int status = -1;  // exit status; 128 + n for death by signal n
  std::string out;
  std::string err;
  std::string output() const { return out + err; }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ScanEndToEnd : public ::testing::Test {
 protected:
  ScanEndToEnd() : library_(dir_.File("libTarvex_Vehicle_Speed.so")) {
    std::filesystem::copy_file(TARVEX_LIBRARY_PATH, library_);
    WriteIni("[HID]\nTransport=virtual\nQueryPaceMs=0\n");
  }

  void WriteIni(const std::string& text) {
    testing::WriteTextFile(dir_.File("tarvex_vehicle.ini"), text);
  }

  // Starts `sh -c "cd DIR && exec env HOME=DIR ENV tarvex-scan ARGS >out 2>err"`; the shell
  // becomes tarvex-scan, so the pid is tarvex-scan's.
  pid_t Start(const std::string& arguments, const std::string& env = "",
              const std::string& redirect = "") {
    const std::string command = "cd '" + dir_.path() + "' && exec env HOME='" + dir_.path() + "' " +
                                env + " '" TARVEX_SCAN_PATH "' " + arguments + " >" +
                                (redirect.empty() ? "'" + dir_.File("out") + "'" : redirect) +
                                " 2>'" + dir_.File("err") + "'";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      return -1;
    }
    return pid;
  }

  // Waits for the process at most `bound`; a process still running then is killed.
  ScanRun Finish(pid_t pid, std::chrono::milliseconds bound) {
    ScanRun run;
    const auto until = Clock::now() + bound;
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "tarvex-scan did not end within " << bound.count() << " ms";
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = testing::ReadTextFile(dir_.File("out"));
    run.err = testing::ReadTextFile(dir_.File("err"));
    return run;
  }

  ScanRun Scan(const std::string& arguments, const std::string& env = "",
               const std::string& redirect = "") {
    return Finish(Start(arguments, env, redirect), std::chrono::seconds(60));
  }
  // With --lib of the library in the scratch folder.
  ScanRun ScanLib(const std::string& arguments) {
    return Scan("--lib '" + library_ + "' " + arguments);
  }
  ScanRun ScanFake(const std::string& mode, const std::string& arguments) {
    return Scan("--lib '" TARVEX_FAKE_LIBRARY_PATH "' " + arguments, "TARVEX_FAKE_MODE=" + mode);
  }

  testing::TempDir dir_;
  std::string library_;
};

TEST_F(ScanEndToEnd, CommandsShowWhatTheLibraryAnswers) {
  const struct {
    const char* arguments;
    std::vector<std::string> shown;
  } cases[] = {
      {"info",
       {"Firmware:  Tarvex QRN FW:1.5.0.0 BL:1.3.0.0 SN: TVQRN0000003965E\n",
        "DLL:       Tarvex_Vehicle_Speed v1.0 (2026)\n", "API:       04.04\n",
        "Battery:   12.0 V\n"}},
      // The library answers the support requests from its own bitmaps.
      {"pids",
       {"Supported PIDs of mode 1 (51):\n", "  0C  Engine speed\n", "  0D  Vehicle speed\n",
        "  9E  PID 0x9E\n"}},
      {"vin", {"VIN: TVXSM00A0RN003965\n"}},
      {"raw 00 00 07 DF 02 01 0D",
       {"rx status=0x09", ": 00 00 07 DF\n", "rx status=0x00", ": 00 00 07 E8 41 0D"}},
      {"live --count 2 --pids 0C,0D",
       {"round 2", "0C  Engine speed", " rpm ", "0D  Vehicle speed", " km/h ", " s ago "}},
  };
  for (const auto& c : cases) {
    const ScanRun run = ScanLib(c.arguments);
    EXPECT_EQ(run.status, 0) << c.arguments << "\n" << run.output();
    for (const std::string& text : c.shown) {
      EXPECT_NE(run.out.find(text), std::string::npos) << c.arguments << ": " << text << "\n"
                                                       << run.output();
    }
  }
}

// A vehicle with a misfire from the start: the MIL and the count come through the library's
// routing, the freeze frame too; the code lists and the clear do not, and the scan says so.
TEST_F(ScanEndToEnd, TroubleCodesAndFreezeFrameThroughTheLibrary) {
  testing::WriteTextFile(dir_.File("misfire.ini"), "[dtcs]\nP0300 = at=0 mil\n");
  WriteIni("[HID]\nTransport=virtual\nQueryPaceMs=0\nScenario=misfire.ini\n");
  const struct {
    const char* arguments;
    int status;
    std::vector<std::string> shown;  // in standard output, else standard error
  } cases[] = {
      {"dtc", 0, {"ECU 7E8 (engine): MIL on, 1 confirmed code\n", "Note: the codes did not"}},
      {"freeze", 0, {"Freeze frame of P0300 (ECU 7E8 (engine)):\n", "Vehicle speed: 0 km/h"}},
      {"dtc --clear --yes", 1, {"no ECU acknowledged the clear (mode 04)"}},
  };
  for (const auto& c : cases) {
    const ScanRun run = ScanLib(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output();
    for (const std::string& text : c.shown) {
      EXPECT_NE(run.output().find(text), std::string::npos) << c.arguments << ": " << text << "\n"
                                                            << run.output();
    }
  }
  // Without --yes it asks; no answer is a no.
  const ScanRun asked =
      Scan("--lib '" + library_ + "' dtc --clear", "", "'" + dir_.File("out") + "' </dev/null");
  EXPECT_EQ(asked.status, 0) << asked.output();
  EXPECT_NE(asked.out.find("[y/N] Nothing cleared.\n"), std::string::npos) << asked.output();
}

// With the library's standard mode on, the scan reads the same: its calls succeed alike, and it
// skips the transmit indications and a read's empty queue by either numbering.
TEST_F(ScanEndToEnd, StandardModeLibraryScansAlike) {
  WriteIni("[HID]\nTransport=virtual\nQueryPaceMs=0\n[J2534]\nStandard=1\n");
  const struct {
    const char* arguments;
    const char* shown;
  } cases[] = {
      {"info", "Battery:   12.0 V\n"},
      {"pids", "  0D  Vehicle speed\n"},
      {"vin", "VIN: TVXSM00A0RN003965\n"},
      {"live --count 1 --pids 0D", "0D  Vehicle speed"},
  };
  for (const auto& c : cases) {
    const ScanRun run = ScanLib(c.arguments);
    EXPECT_EQ(run.status, 0) << c.arguments << "\n" << run.output();
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << c.arguments << "\n" << run.output();
  }
}

// Every sample is one CSV row and one JSON line with its own time; a PID given twice is read
// once per round; a PID without an answer has an empty value (null in JSON) and the status
// NO DATA, not a short row, and is left out of the next rounds.
TEST_F(ScanEndToEnd, LiveWritesEverySampleWithItsTime) {
  // The speed held still through the built-in vehicle's scenario key.
  testing::WriteTextFile(dir_.File("held.ini"), "[fixed]\nspeed_kmh = 50\n");
  WriteIni("[HID]\nTransport=virtual\nQueryPaceMs=0\nScenario=held.ini\n");
  const ScanRun run = ScanLib("live --count 2 --pids 0D,05,0D,4F --csv live.csv --json live.json");
  ASSERT_EQ(run.status, 0) << run.output();
  const auto rows = Lines(testing::ReadTextFile(dir_.File("live.csv")));
  ASSERT_EQ(rows.size(), 1u + 3 + 2) << testing::ReadTextFile(dir_.File("live.csv"));
  EXPECT_EQ(rows[0], "time,seconds,pid,name,value,unit,status");
  const std::regex row(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,\d+\.\d{3},(0D|05|4F),"[^"]+",)"
                       R"((-?[0-9.]+)?,"[^"]*",("NO DATA")?)");
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_TRUE(std::regex_match(rows[i], row)) << rows[i];
  EXPECT_NE(rows[2].find(",05,\"Engine coolant temperature\","), std::string::npos) << rows[2];
  EXPECT_NE(rows[2].find(",\"\xC2\xB0"
                         "C\""),
            std::string::npos)
      << rows[2];
  EXPECT_NE(rows[3].find(",4F,\"Maximum values of ratio, voltage, current, pressure\",,\"\""),
            std::string::npos)
      << rows[3];

  const auto lines = Lines(testing::ReadTextFile(dir_.File("live.json")));
  ASSERT_EQ(lines.size(), 3u + 2);
  double last = -1;
  for (const std::string& line : lines) {
    const auto sample = nlohmann::json::parse(line);
    EXPECT_TRUE(sample["time"].is_string()) << line;
    EXPECT_GT(sample["seconds"].get<double>(), last) << line;
    last = sample["seconds"].get<double>();
    EXPECT_EQ(sample["value"].is_null(), sample["pid"] == "4F") << line;
  }
  EXPECT_EQ(nlohmann::json::parse(lines[0])["value"], 50);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["unit"], "km/h");
}

TEST_F(ScanEndToEnd, FailedWritesStopWithTheReason) {
  const struct {
    const char* arguments;
    const char* redirect;
    const char* shown;
  } cases[] = {
      {"live --count 1 --pids 0D --csv /dev/full", "", "cannot write /dev/full: No space left"},
      {"live --count 1 --pids 0D --json /dev/full", "", "cannot write /dev/full: No space left"},
      {"live --count 1 --pids 0D --csv -", "/dev/full", "cannot write standard output: No space"},
      {"live --count 1 --pids 0D", "/dev/full", "cannot write standard output: No space left"},
      {"info", "/dev/full", "cannot write standard output: No space left"},
      {"live --count 1 --csv no/such/folder/x.csv", "", "cannot create no/such/folder/x.csv: No"},
  };
  for (const auto& c : cases) {
    const ScanRun run = Scan("--lib '" + library_ + "' " + c.arguments, "", c.redirect);
    EXPECT_EQ(run.status, 1) << c.arguments;
    EXPECT_NE(run.err.find(c.shown), std::string::npos) << c.arguments << "\n" << run.err;
  }
}

TEST_F(ScanEndToEnd, UsageErrorsAreOneLineAndAHint) {
  const struct {
    const char* arguments;
    const char* problem;
    const char* hint;
  } cases[] = {
      {"launch", "unknown command 'launch'", "tarvex-scan --help"},
      {"", "no command (info, pids, live, vin, raw, dtc or freeze)", "tarvex-scan --help"},
      {"--bogus vin", "unknown option --bogus", "tarvex-scan vin --help"},
      {"live --count abc", "--count wants a number of rounds from 1 to 100000000, not 'abc'",
       "tarvex-scan live --help"},
      {"--timeout 0 info", "--timeout wants milliseconds from 1 to 600000, not '0'",
       "tarvex-scan info --help"},
      {"live --pids 0G", "--pids wants hex PIDs such as 0C,0D,05", "tarvex-scan live --help"},
      {"info --lib", "--lib wants a value", "tarvex-scan info --help"},
      {"raw 07 DF", "raw wants hex bytes, a CAN id of 4 bytes first", "tarvex-scan raw --help"},
      {"live extra", "unexpected argument 'extra' for live", "tarvex-scan live --help"},
      {"--lib x.so --name X vin", "--lib and --name exclude each other", "tarvex-scan vin --help"},
      // Nothing registered, nothing given.
      {"vin", "no J2534 library registered in", "tarvex-scan --help"},
  };
  for (const auto& c : cases) {
    const ScanRun run = Scan(c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    EXPECT_EQ(run.out, "") << c.arguments;
    const auto lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 2u) << c.arguments << "\n" << run.err;
    EXPECT_EQ(lines[0].rfind(std::string("tarvex-scan: ") + c.problem, 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], std::string("Try '") + c.hint + "'.");
  }
  const ScanRun help = Scan("live --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--duration SECONDS"), std::string::npos) << help.out;
}

TEST_F(ScanEndToEnd, OptionsGoAnywhereAndALibraryHereIsFoundByItsName) {
  for (const char* arguments :
       {"--lib libTarvex_Vehicle_Speed.so vin", "vin --lib ./libTarvex_Vehicle_Speed.so",
        "--timeout 500 vin --lib=libTarvex_Vehicle_Speed.so",
        "live --count 1 --lib libTarvex_Vehicle_Speed.so --pids 0D"}) {
    const ScanRun run = Scan(arguments);
    EXPECT_EQ(run.status, 0) << arguments << "\n" << run.output();
  }
}

TEST_F(ScanEndToEnd, FailuresSayWhatToTry) {
  WriteIni("[HID]\nTransport=virtual\nVid=BEEF\n");
  const ScanRun open = ScanLib("info");
  EXPECT_EQ(open.status, 1);
  EXPECT_NE(open.err.find("PassThruOpen failed (0x0C): no HID device with VID=BEEF PID=1001 "
                          "found\n  try: "),
            std::string::npos)
      << open.err;
  EXPECT_NE(open.err.find("Transport=virtual"), std::string::npos) << open.err;

  // A library's "No error" after a failure says nothing, so it is not shown.
  const ScanRun noText = ScanFake("fail-open", "info");
  EXPECT_EQ(noText.status, 1);
  EXPECT_NE(noText.err.find("PassThruOpen failed (0x08)\n  try: "), std::string::npos)
      << noText.err;
  EXPECT_EQ(noText.err.find("No error"), std::string::npos) << noText.err;

  const ScanRun missing = Scan("--lib none.so info");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot load none.so"), std::string::npos) << missing.err;
  EXPECT_NE(missing.err.find("\n  try: check the path"), std::string::npos) << missing.err;
}

// A port on which nothing listens: one the system just handed out and took back.
uint16_t ClosedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

// Each cause of a failed open is named by the library and gets its own hint from tarvex-scan.
TEST_F(ScanEndToEnd, OpenFailuresNameTheirCauseAndTheHintFollowsIt) {
  testing::WriteTextFile(dir_.File("typo.ini"), "[cycle]\ncruise_khm = 60\n");
  const std::string ini = dir_.File("tarvex_vehicle.ini");
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  const struct {
    std::string keys;
    std::string text;
    std::string hint;
  } cases[] = {
      {"[HID]\nTransport=virtual\nScenario=typo.ini\n",
       "scenario typo.ini: line 2: unknown key 'cruise_khm'", "correct the scenario file"},
      {"[HID]\nTransport=tcp:" + closed + "\n", "tcp " + closed + ": connection refused",
       "nothing listens on that port"},
      {"[HID]\nTransport=virtual\n[Secure]\nMasterKeyHex=000102030405060708090A0B0C0D0E0F\n",
       "master key mismatch?", "MasterKeyHex in " + ini + " must be the device's key"},
      {"[HID]\nTransport=virtual\n[Secure]\nMasterKeyHex=00112233\n",
       "MasterKeyHex invalid (want 32 hex chars) in ", "takes exactly 32 hex digits"},
  };
  for (const auto& c : cases) {
    WriteIni(c.keys);
    const ScanRun run = ScanLib("info");
    EXPECT_EQ(run.status, 1) << c.keys;
    EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
    const size_t hint = run.err.find("\n  try: ");
    ASSERT_NE(hint, std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.hint, hint), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("plugged in"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("no HID device"), std::string::npos) << run.err;
  }
}

TEST_F(ScanEndToEnd, RegisteredLibrariesAreListedAndChosenByName) {
  std::filesystem::create_directory(dir_.File(".passthru"));
  testing::WriteTextFile(dir_.File(".passthru/tarvex.json"),
                         "{\"NAME\": \"Tarvex Vehicle Speed\", \"VENDOR\": \"Tarvex\", "
                         "\"FUNCTION_LIB\": \"" +
                             library_ + "\", \"CAN\": true, \"ISO15765\": true}");
  const ScanRun list = Scan("--list");
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("Tarvex Vehicle Speed"), std::string::npos) << list.output();
  const ScanRun named = Scan("--name 'Tarvex Vehicle Speed' vin");
  EXPECT_EQ(named.status, 0) << named.output();
  EXPECT_NE(named.out.find("VIN: "), std::string::npos) << named.output();
  // With a single registered library the name may be left out.
  EXPECT_EQ(Scan("vin").status, 0);

  // A malformed file is reported, not skipped in silence.
  testing::WriteTextFile(dir_.File(".passthru/broken.json"), "{\"NAME\": \"B\",}");
  const ScanRun broken = Scan("--list");
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find("Tarvex Vehicle Speed"), std::string::npos) << broken.output();
  EXPECT_NE(broken.err.find("broken.json: line 1, column 14: syntax error"), std::string::npos)
      << broken.err;
  const ScanRun unknown = Scan("--name Other vin");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("no library named 'Other' in " + dir_.File(".passthru") +
                             "; 1 registration(s) could not be read (see --list)"),
            std::string::npos)
      << unknown.err;
}

// Ctrl-C and SIGTERM end tarvex-scan within about a second even while a library call blocks;
// the bound here only asks whether it ends at all. Output holds whole rows only.
TEST_F(ScanEndToEnd, InterruptsEndTheScanWhileTheLibraryBlocks) {
  const struct {
    const char* mode;
    const char* arguments;
    int signal;
  } cases[] = {
      {"block-open", "info", SIGINT},
      {"block-open", "live", SIGTERM},
      {"block-read", "live --pids 0C,0D,05 --csv live.csv --json live.json", SIGINT},
      {"", "live --pids 0C,0D --csv live.csv", SIGINT},  // no call blocks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.arguments);
    const std::string mark = dir_.File("mark");
    std::filesystem::remove(mark);
    std::filesystem::remove(dir_.File("live.csv"));
    const pid_t pid =
        Start("--lib '" TARVEX_FAKE_LIBRARY_PATH "' " + std::string(c.arguments),
              std::string("TARVEX_FAKE_MODE=") + c.mode + " TARVEX_FAKE_MARK='" + mark + "'");
    ASSERT_GT(pid, 0);
    // Inside the blocking call, or a few rounds into a library that does not block.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!testing::FileExists(mark) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.mode[0] == '\0' ? 100 : 10));
      if (c.mode[0] == '\0' && testing::ReadTextFile(dir_.File("live.csv")).size() > 200) break;
    }
    const auto signalled = Clock::now();
    kill(pid, c.signal);
    const ScanRun run = Finish(pid, std::chrono::seconds(5));
    EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(5));
    EXPECT_EQ(run.status, 128 + c.signal) << run.output();
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    if (std::string(c.arguments).find("--csv") != std::string::npos) {
      const std::string csv = testing::ReadTextFile(dir_.File("live.csv"));
      ASSERT_FALSE(csv.empty());
      EXPECT_EQ(csv.back(), '\n') << csv;
      for (const std::string& line : Lines(csv)) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 6) << line;
      }
    }
  }
}

// --duration ends the run on time, also within a round: 300 ms answers, 10 PIDs a round, 1 s.
TEST_F(ScanEndToEnd, DurationStopsWithinARound) {
  const ScanRun run = ScanFake("slow",
                               "live --duration 1 --pids 04,05,06,07,0B,0C,0D,0E,0F,10 "
                               "--csv live.csv");
  EXPECT_EQ(run.status, 0) << run.output();
  const auto rows = Lines(testing::ReadTextFile(dir_.File("live.csv")));
  EXPECT_GE(rows.size(), 1u + 1);
  EXPECT_LE(rows.size(), 1u + 4) << testing::ReadTextFile(dir_.File("live.csv"));
}

TEST_F(ScanEndToEnd, VersionAndTheGlobalOptionsInEveryHelp) {
  const ScanRun own = Scan("--version");
  EXPECT_EQ(own.status, 0) << own.output();
  EXPECT_EQ(own.out.rfind("tarvex-scan 1.", 0), 0u) << own.out;
  EXPECT_NE(own.out.find("\nbuild: "), std::string::npos) << own.out;
  EXPECT_EQ(own.out.find("Library:"), std::string::npos) << "no library named, none opened";
  const ScanRun library = ScanLib("--version");
  EXPECT_EQ(library.status, 0) << library.output();
  for (const char* text : {"\nbuild: ", "Library:   ",
                           "DLL:       Tarvex_Vehicle_Speed v1.0 (2026)\n", "API:       04.04\n"}) {
    EXPECT_NE(library.out.find(text), std::string::npos) << text << "\n" << library.output();
  }
  for (const char* command : {"info", "pids", "live", "vin", "raw", "dtc", "freeze"}) {
    const ScanRun help = Scan(std::string(command) + " --help");
    EXPECT_EQ(help.status, 0) << command;
    for (const char* text : {"GLOBAL OPTIONS:", "  --lib PATH ", "  --name NAME ",
                             "  --timeout MS ", "  --version "}) {
      EXPECT_NE(help.out.find(text), std::string::npos) << command << ": " << text;
    }
  }
}

// A PID that answers NO DATA says so in the status and is asked again only every fourth round,
// so the others keep their pace; `raw` without an answer fails.
TEST_F(ScanEndToEnd, NoDataIsShownAndAskedForLessOften) {
  testing::WriteTextFile(dir_.File("quiet.ini"), "[answers]\n010B = none\n");
  WriteIni("[HID]\nTransport=virtual\nQueryPaceMs=0\nScenario=quiet.ini\n");
  const ScanRun live =
      ScanLib("live --count 6 --pids 0D,0B --timeout 200 --csv live.csv --json live.json");
  ASSERT_EQ(live.status, 0) << live.output();
  EXPECT_NE(live.out.find(" NO DATA "), std::string::npos) << live.out;
  const auto rows = Lines(testing::ReadTextFile(dir_.File("live.csv")));
  std::vector<std::string> asked;
  const std::string noData = ",\"NO DATA\"";
  for (size_t i = 1; i < rows.size(); ++i) {
    // time,seconds,PID,...
    const size_t pid = rows[i].find(',', rows[i].find(',') + 1) + 1;
    asked.push_back(rows[i].substr(pid, 2));
    const bool endsNoData =
        rows[i].size() > noData.size() &&
        rows[i].compare(rows[i].size() - noData.size(), noData.size(), noData) == 0;
    EXPECT_EQ(endsNoData, asked.back() == "0B") << rows[i];
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"0D", "0B", "0D", "0D", "0D", "0D", "0B", "0D"}))
      << testing::ReadTextFile(dir_.File("live.csv"));
  const auto lines = Lines(testing::ReadTextFile(dir_.File("live.json")));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(nlohmann::json::parse(lines[1])["status"], "NO DATA") << lines[1];
  EXPECT_TRUE(nlohmann::json::parse(lines[0])["status"].is_null()) << lines[0];

  const struct {
    const char* arguments;
    int status;
    const char* err;
  } raws[] = {
      {"raw 00 00 07 DF 02 01 0B --timeout 200", 1,
       "tarvex-scan: no answer within 200 ms (NO DATA, or the library did not send the "
       "request)\n"},
      {"raw 00 00 07 DF 02 01 0D --timeout 200", 0, ""},
  };
  for (const auto& c : raws) {
    const ScanRun raw = ScanLib(c.arguments);
    EXPECT_EQ(raw.status, c.status) << c.arguments;
    EXPECT_EQ(raw.err, c.err) << c.arguments;
  }
}

// A failed call shows as the sample's status: a write that timed out, a call that failed
// otherwise; a lost device ends the run with the library's reason, the files whole.
TEST_F(ScanEndToEnd, FailedCallsAreStatusesAndALostDeviceEndsTheRun) {
  const ScanRun run = ScanFake("failing", "live --pids 0C,0D,05,04 --count 3 --csv live.csv");
  EXPECT_EQ(run.status, 1) << run.output();
  EXPECT_EQ(run.err.rfind("tarvex-scan: device lost: PassThruReadMsgs failed (0x0C): USB device "
                          "removed\n  try: ",
                          0),
            0u)
      << run.err;
  EXPECT_NE(run.out.find("Last problem: PassThruReadMsgs failed (0x0C): USB device removed\n"),
            std::string::npos)
      << run.out;
  const auto rows = Lines(testing::ReadTextFile(dir_.File("live.csv")));
  ASSERT_EQ(rows.size(), 5u) << testing::ReadTextFile(dir_.File("live.csv"));
  const char* const endings[] = {",1032,\"rpm\",", ",,\"km/h\",\"timeout\"",
                                 ",,\"\u00B0C\",\"link dropped\"", ",,\"%\",\"device lost\""};
  for (size_t i = 0; i < 4; ++i) {
    const std::string ending = endings[i];
    EXPECT_EQ(rows[i + 1].substr(rows[i + 1].size() - std::min(ending.size(), rows[i + 1].size())),
              ending);
  }
}

// Through tarvex-sim, whose device resets the connection at the second request: the library
// loses its device, says so in its text, and tarvex-scan shows it.
TEST_F(ScanEndToEnd, ALostDeviceOfOurLibraryEndsTheRun) {
  const std::string portFile = dir_.File("port");
  const std::string command =
      "exec '" TARVEX_SIM_PATH "' --port 0 --quiet --port-file '" + portFile + "' --fault 6:reset";
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t sim = -1;
  ASSERT_EQ(posix_spawn(&sim, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (testing::ReadTextFile(portFile).empty() && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string port = Lines(testing::ReadTextFile(portFile)).at(0);
  WriteIni("[HID]\nTransport=tcp:127.0.0.1:" + port + "\nQueryPaceMs=0\n");
  const ScanRun run = ScanLib("live --pids 0D,0C --count 3 --csv live.csv");
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  EXPECT_EQ(run.status, 1) << run.output();
  EXPECT_EQ(run.err.rfind("tarvex-scan: device lost: PassThruReadMsgs failed (0x0C): "
                          "PassThruReadMsgs: the device was lost (unplugged or not answering)\n"
                          "  try: ",
                          0),
            0u)
      << run.err;
  const auto rows = Lines(testing::ReadTextFile(dir_.File("live.csv")));
  ASSERT_EQ(rows.size(), 3u) << testing::ReadTextFile(dir_.File("live.csv"));
  EXPECT_NE(rows[2].find(",0C,\"Engine speed\",,\"rpm\",\"device lost\""), std::string::npos)
      << rows[2];
}

}  // namespace
}  // namespace tarvex
