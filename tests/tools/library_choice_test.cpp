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

}  // namespace
}  // namespace tarvex::scan
