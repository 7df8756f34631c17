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
  ASSERT_TRUE(ParseRegistryEntry(json, entry));
  EXPECT_EQ(entry.name, "Tarvex \"Vehicle\" Speed");
  EXPECT_EQ(entry.vendor, "Tarvex");
  EXPECT_EQ(entry.library, "/usr/local/lib/libTarvex_Vehicle_Speed.so");
}

TEST(PassThruRegistry, RefusesMalformedOrIncompleteFiles) {
  const std::string deep = std::string(20, '[') + std::string(20, ']');
  const std::string cases[] = {
      "",
      "[]",
      R"({"NAME": "x"})",
      R"({"FUNCTION_LIB": "/x.so"})",
      R"({"NAME": "x", "FUNCTION_LIB": ""})",
      R"({"NAME": "x", "FUNCTION_LIB": "/x.so",})",
      R"({"NAME": "x", "FUNCTION_LIB": "/x.so"} trailing)",
      R"({"NAME": "x", "FUNCTION_LIB": "/x.so)",
      R"({"NAME": "x" "FUNCTION_LIB": "/x.so"})",
      R"({"NAME": "x", "FUNCTION_LIB": "/x.so", "A": \u0041})",
      R"({"NAME": "x\u00", "FUNCTION_LIB": "/x.so"})",
      R"({"NAME": "x\q", "FUNCTION_LIB": "/x.so"})",
      "{\"NAME\": \"line\nbreak\", \"FUNCTION_LIB\": \"/x.so\"}",
      R"({"NAME": "x", "FUNCTION_LIB": "/x.so", "D": )" + deep + "}",
      R"({"NAME": "x", "FUNCTION_LIB": "/x.so", "P": ")" + std::string(70000, 'p') + "\"}",
  };
  for (const std::string& json : cases) {
    PassThruEntry entry;
    entry.name = "kept";
    EXPECT_FALSE(ParseRegistryEntry(json, entry)) << json.substr(0, 80);
    EXPECT_EQ(entry.name, "kept");
  }
}

TEST(PassThruRegistry, ListsTheParsableJsonFilesInOrder) {
  testing::TempDir dir;
  testing::WriteTextFile(dir.File("b.json"), R"({"NAME": "B", "FUNCTION_LIB": "/b.so"})");
  testing::WriteTextFile(dir.File("a.json"), R"({"NAME": "A", "FUNCTION_LIB": "/a.so"})");
  testing::WriteTextFile(dir.File("c.json"), R"({"NAME": "C"})");
  testing::WriteTextFile(dir.File("d.txt"), R"({"NAME": "D", "FUNCTION_LIB": "/d.so"})");
  const auto entries = ListRegistry(dir.path());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "A");
  // Compared as paths: on Windows the listing joins with '\\' where the test wrote '/'.
  EXPECT_TRUE(std::filesystem::path(entries[0].file) == std::filesystem::path(dir.File("a.json")))
      << entries[0].file;
  EXPECT_EQ(entries[1].library, "/b.so");
  EXPECT_TRUE(ListRegistry(dir.File("missing")).empty());
}

}  // namespace
}  // namespace tarvex::scan
