// Which library tarvex-scan loads from what the registry holds, and what it says otherwise.
#include "library_choice.h"

#include <gtest/gtest.h>

#include "failure_hint.h"

namespace tarvex::scan {
namespace {

constexpr int kOwn = sizeof(void*) * 8;
constexpr int kOther = kOwn == 64 ? 32 : 64;

TEST(LibraryChoice, ByPathNameOrTheOnlyOneThisProgramCanLoad) {
  RegistryListing listing;
  listing.where = "REG";
  listing.entries = {{"a", "Alpha", "V", "/alpha", kOwn},
                     {"b", "Beta", "V", "/beta-other", kOther},
                     {"c", "Beta", "V", "/beta", kOwn},
                     {"d", "Gamma", "V", "/gamma-other", kOther}};
  const struct {
    std::string library;
    std::string name;
    LibraryChoice::Outcome outcome;
    std::string shown;  // the path, or the start of the problem
  } cases[] = {
      {"x.so", "", LibraryChoice::Outcome::kChosen, "x.so"},
      {"", "Alpha", LibraryChoice::Outcome::kChosen, "/alpha"},
      // A name registered in both views: the one of this program's bitness.
      {"", "Beta", LibraryChoice::Outcome::kChosen, "/beta"},
      {"", "Gamma", LibraryChoice::Outcome::kNotFound,
       "'Gamma' is registered for " + std::to_string(kOther) + "-bit programs only"},
      {"", "Delta", LibraryChoice::Outcome::kNotFound, "no library named 'Delta' in REG"},
      {"", "", LibraryChoice::Outcome::kUsageError, "choose a library with --lib PATH"},
  };
  for (const auto& c : cases) {
    ScanOptions options;
    options.library = c.library;
    options.name = c.name;
    const LibraryChoice choice = ChooseLibrary(options, listing);
    EXPECT_EQ(choice.outcome, c.outcome) << c.library << c.name;
    const std::string& shown =
        c.outcome == LibraryChoice::Outcome::kChosen ? choice.path : choice.problem;
    EXPECT_EQ(shown.rfind(c.shown, 0), 0u) << shown;
  }

  // The only loadable one is taken; problems are mentioned when nothing fits.
  RegistryListing single;
  single.where = "REG";
  single.entries = {{"a", "Alpha", "V", "/alpha", 0}, {"b", "Other", "V", "/o", kOther}};
  EXPECT_EQ(ChooseLibrary({}, single).path, "/alpha");
  single.entries.clear();
  single.problems = {{"broken.json", "syntax error"}};
  EXPECT_EQ(ChooseLibrary({}, single).problem,
            "no J2534 library registered in REG; 1 registration(s) could not be read (see "
            "--list); give one with --lib PATH");
}

TEST(FailureHint, LastErrorTextsThatSayNothing) {
  for (const char* text : {"", "No error", "no error.", " STATUS_NOERROR ", "Success"}) {
    EXPECT_TRUE(IsEmptyErrorText(text)) << text;
  }
  for (const char* text : {"no HID device found", "Error: no error handler"}) {
    EXPECT_FALSE(IsEmptyErrorText(text)) << text;
  }
  EXPECT_NE(FailureHint("PassThruOpen", "/x/libTarvex_Vehicle_Speed.so").find("Transport=virtual"),
            std::string::npos);
  EXPECT_EQ(FailureHint("PassThruOpen", "/x/other.so").find("Transport"), std::string::npos);
}

// Our library's open failures each get the hint of their cause, naming the INI file it read.
TEST(FailureHint, OpenHintFollowsTheCause) {
  const std::string lib = "/opt/tv/libTarvex_Vehicle_Speed.so";
  const struct {
    const char* text;
    const char* hint;  // a part of the hint
  } cases[] = {
      {"no HID device with VID=1209 PID=1001 found", "is the device plugged in"},
      {"", "is the device plugged in"},
      {"tcp 127.0.0.1:5555: connection refused", "nothing listens on that port"},
      {"tcp 127.0.0.1:5555: no answer in time (busy with another client?)",
       "check Transport=tcp:HOST:PORT in /opt/tv/tarvex_vehicle.ini"},
      {"unknown Transport 'usb2'", "usb, virtual or tcp:HOST:PORT"},
      {"scenario city.ini: line 2: unknown key 'cruise_khm'", "correct the scenario file"},
      {"scenario city.ini: no such file (/opt/tv/city.ini)", "remove Scenario="},
      {"device unauthorized: secure handshake ... link required) - master key mismatch?",
       "MasterKeyHex in /opt/tv/tarvex_vehicle.ini must be the device's key"},
      {"device unauthorized: secure handshake failed (encrypted link required)",
       "RequireSecure=0 in /opt/tv/tarvex_vehicle.ini"},
      {"[Secure] MasterKeyHex invalid (want 32 hex chars) in /opt/tv/tarvex_vehicle.ini",
       "takes exactly 32 hex digits"},
      {"HID device found but does not respond like ELM327", "check Vid and Pid"},
  };
  for (const auto& c : cases) {
    const std::string hint = FailureHint("PassThruOpen", lib, c.text);
    EXPECT_NE(hint.find(c.hint), std::string::npos) << c.text << "\n" << hint;
    // Only a failure that found no device asks about the device.
    const bool noDevice = std::string(c.text).empty() || std::string(c.text).find("no HID") == 0;
    EXPECT_EQ(hint.find("plugged in") != std::string::npos, noDevice) << c.text;
  }
  // Another library's texts are not ours to explain.
  EXPECT_EQ(FailureHint("PassThruOpen", "/x/other.so", "tcp 1.2.3.4:5: connection refused"),
            "is the device plugged in, and not in use by another program?");
}

}  // namespace
}  // namespace tarvex::scan
