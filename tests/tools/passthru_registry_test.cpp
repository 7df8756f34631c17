#include "passthru_registry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_system.h"

namespace tarvex::scan {
namespace {

TEST(PassThruRegistry, ReadsTheEntryOfAFile) {
  const char* json = R"({
    "NAME": "Tarvex \"Vehicle\" Speed",
    "VENDOR": "Tarvex",
    "CONFIG": {"levels": [1, 2.5e3, {"x": null}], "on": true},
    "FUNCTION_LIB": "\/usr\/local\/lib\/libTarvex_Vehicle_Speed.so",
    "CAN": true,
    "ISO15765": false,
    "NOTE": "caf\u00e9\tA\u0041"
  })";
  PassThruEntry entry;
  std::string problem;
  ASSERT_TRUE(ParseRegistryEntry(json, entry, problem)) << problem;
  EXPECT_EQ(entry.name, "Tarvex \"Vehicle\" Speed");
  EXPECT_EQ(entry.vendor, "Tarvex");
  EXPECT_EQ(entry.library, "/usr/local/lib/libTarvex_Vehicle_Speed.so");
}

// Each refusal says why, as --list reports it.
TEST(PassThruRegistry, RefusesMalformedOrIncompleteFiles) {
  const std::string deep = std::string(20, '[') + std::string(20, ']');
  const struct {
    std::string json;
    const char* problem;
  } cases[] = {
      {"", "line 1, column 1: syntax error while parsing value - unexpected end of input"},
      {"[]", "not a JSON object"},
      {R"("NAME")", "not a JSON object"},
      {R"({"NAME": "x"})", "no \"FUNCTION_LIB\" path"},
      {R"({"FUNCTION_LIB": "/x.so"})", "no \"NAME\" string"},
      {R"({"NAME": 7, "FUNCTION_LIB": "/x.so"})", "no \"NAME\" string"},
      {R"({"NAME": "x", "FUNCTION_LIB": ""})", "no \"FUNCTION_LIB\" path"},
      {R"({"NAME": "x", "FUNCTION_LIB": "/x.so",})", "line 1, column 39: syntax error"},
      {R"({"NAME": "x", "FUNCTION_LIB": "/x.so"} trailing)", "line 1, column 42: syntax error"},
      {R"({"NAME": "x", "FUNCTION_LIB": "/x.so)", "syntax error"},
      {R"({"NAME": "x" "FUNCTION_LIB": "/x.so"})", "syntax error"},
      {R"({"NAME": "x", "FUNCTION_LIB": "/x.so", "A": \u0041})", "syntax error"},
      {R"({"NAME": "x", "FUNCTION_LIB": "/x.so", "A": nul1})", "syntax error"},
      {R"({"NAME": "x\u00", "FUNCTION_LIB": "/x.so"})", "syntax error"},
      {R"({"NAME": "x\q", "FUNCTION_LIB": "/x.so"})", "syntax error"},
      {"{\"NAME\": \"line\nbreak\", \"FUNCTION_LIB\": \"/x.so\"}", "syntax error"},
      {"{\"NAME\": \"\xC3\x28\", \"FUNCTION_LIB\": \"/x.so\"}", "ill-formed UTF-8"},
      {R"({"NAME": "x", "FUNCTION_LIB": "/x.so", "D": )" + deep + "}",
       "nested deeper than 16 levels"},
      {R"({"NAME": "x", "FUNCTION_LIB": "/x.so", "P": ")" + std::string(70000, 'p') + "\"}",
       "larger than 64 KiB"},
  };
  for (const auto& c : cases) {
    PassThruEntry entry;
    entry.name = "kept";
    std::string problem;
    EXPECT_FALSE(ParseRegistryEntry(c.json, entry, problem)) << c.json.substr(0, 80);
    EXPECT_NE(problem.find(c.problem), std::string::npos)
        << c.json.substr(0, 80) << ": " << problem;
    EXPECT_EQ(entry.name, "kept");
  }
}

TEST(PassThruRegistry, ListsTheJsonFilesInOrderWithTheirProblems) {
  testing::TempDir dir;
  testing::WriteTextFile(dir.File("b.json"), R"({"NAME": "B", "FUNCTION_LIB": "/b.so"})");
  testing::WriteTextFile(dir.File("a.json"), R"({"NAME": "A", "FUNCTION_LIB": "/a.so"})");
  testing::WriteTextFile(dir.File("c.json"), R"({"NAME": "C"})");
  testing::WriteTextFile(dir.File("d.txt"), R"({"NAME": "D", "FUNCTION_LIB": "/d.so"})");
  const RegistryListing listing = ListRegistry(dir.path());
  const auto& entries = listing.entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "A");
  // Compared as paths: on Windows the listing joins with '\\' where the test wrote '/'.
  EXPECT_TRUE(std::filesystem::path(entries[0].source) == std::filesystem::path(dir.File("a.json")))
      << entries[0].source;
  EXPECT_EQ(entries[1].library, "/b.so");
  ASSERT_EQ(listing.problems.size(), 1u);
  EXPECT_TRUE(std::filesystem::path(listing.problems[0].source) ==
              std::filesystem::path(dir.File("c.json")));
  EXPECT_EQ(listing.problems[0].reason, "no \"FUNCTION_LIB\" path");
  const RegistryListing missing = ListRegistry(dir.File("missing"));
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_TRUE(missing.problems.empty());
}

}  // namespace
}  // namespace tarvex::scan
