// tarvex-scan as a user runs it, against the built library on its in-process virtual vehicle.
// The library is copied into a scratch folder so that its INI file there is the test's own.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/fake_system.h"

namespace tarvex {
namespace {

struct ScanRun {
  int status = -1;
  std::string output;  // stdout and stderr
};

class ScanEndToEnd : public ::testing::Test {
 protected:
  ScanEndToEnd() : library_(dir_.File("libTarvex_Vehicle_Speed.so")) {
    std::filesystem::copy_file(TARVEX_LIBRARY_PATH, library_);
    WriteIni("[HID]\nTransport=virtual\nQueryPaceMs=0\n");
  }

  void WriteIni(const std::string& text) {
    testing::WriteTextFile(dir_.File("tarvex_vehicle.ini"), text);
  }

  ScanRun Scan(const std::string& arguments, bool withLibrary = true) {
    const std::string command = "HOME='" + dir_.path() + "' '" TARVEX_SCAN_PATH "' " +
                                (withLibrary ? "--lib '" + library_ + "' " : "") + arguments +
                                " 2>&1";
    ScanRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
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
       {"round 2", "0C   Engine speed", " rpm ", "0D   Vehicle speed", " km/h "}},
  };
  for (const auto& c : cases) {
    const ScanRun run = Scan(c.arguments);
    EXPECT_EQ(run.status, 0) << c.arguments << "\n" << run.output;
    for (const std::string& text : c.shown) {
      EXPECT_NE(run.output.find(text), std::string::npos) << c.arguments << ": " << text << "\n"
                                                          << run.output;
    }
  }
}

TEST_F(ScanEndToEnd, LiveLogsCsv) {
  const std::string csv = dir_.File("live.csv");
  const ScanRun run = Scan("live --count 3 --pids 0D,05,42 --csv '" + csv + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string text = testing::ReadTextFile(csv);
  EXPECT_EQ(text.rfind("time_s,\"Vehicle speed (km/h)\",\"Engine coolant temperature (\xC2\xB0"
                       "C)\",\"Control module voltage (V)\"\n",
                       0),
            0u)
      << text;
  size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 4u) << text;
}

TEST_F(ScanEndToEnd, FailureShowsTheLibrarysLastErrorText) {
  WriteIni("[HID]\nTransport=virtual\nVid=BEEF\n");
  const ScanRun run = Scan("info");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("PassThruOpen failed (0x0C): no HID device with VID=BEEF PID=1001 "
                            "found"),
            std::string::npos)
      << run.output;
  const ScanRun missing = Scan("--lib '" + dir_.File("none.so") + "' info", false);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("cannot load"), std::string::npos) << missing.output;
  EXPECT_EQ(Scan("launch", true).status, 2);
}

TEST_F(ScanEndToEnd, RegisteredLibrariesAreListedAndChosenByName) {
  std::filesystem::create_directory(dir_.File(".passthru"));
  testing::WriteTextFile(dir_.File(".passthru/tarvex.json"),
                         "{\"NAME\": \"Tarvex Vehicle Speed\", \"VENDOR\": \"Tarvex\", "
                         "\"FUNCTION_LIB\": \"" +
                             library_ + "\", \"CAN\": true, \"ISO15765\": true}");
  const ScanRun list = Scan("--list", false);
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.output.find("Tarvex Vehicle Speed"), std::string::npos) << list.output;
  const ScanRun named = Scan("--name 'Tarvex Vehicle Speed' vin", false);
  EXPECT_EQ(named.status, 0) << named.output;
  EXPECT_NE(named.output.find("VIN: "), std::string::npos) << named.output;
  // With a single registered library the name may be left out.
  EXPECT_EQ(Scan("vin", false).status, 0);
}

}  // namespace
}  // namespace tarvex
