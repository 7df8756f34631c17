// The Win32 system backend: the module's own path, file tests, the log stream.
#include "platform/win32/win32_system.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/fake_system.h"

namespace tarvex::platform {
namespace {

// The test program is wine_test.exe, so the path found is the running program's full path.
TEST(Win32System, ModuleFilePathIsThisProgramsFullPath) {
  Win32System system;
  std::string path;
  ASSERT_TRUE(system.ModuleFilePath(path));
  EXPECT_EQ(system.PathSeparator(), '\\');
  const size_t slash = path.rfind('\\');
  ASSERT_NE(slash, std::string::npos) << path;
  EXPECT_EQ(path.substr(slash + 1), "wine_test.exe");
  EXPECT_TRUE(system.FileExists(path));
  EXPECT_FALSE(system.FileExists(path + ".missing"));
}

// The log is opened again for each line, so the second write must land after the first. Text mode
// turns each "\n" into "\r\n", and reading back with "rb" keeps those bytes as written.
TEST(Win32System, LogIsAppendedInTextMode) {
  testing::TempDir dir;
  const std::string path = dir.File("tarvex_vehicle.log");
  Win32System system;
  for (const char* line : {"one\n", "two\n"}) {
    auto log = system.OpenLogForAppend(path);
    ASSERT_NE(log, nullptr);
    log->Write(line, 4);
  }
  // What is on disk, byte for byte: Windows line ends.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char bytes[32] = {};
  const size_t n = std::fread(bytes, 1, sizeof bytes, file);
  std::fclose(file);
  EXPECT_EQ(std::string(bytes, n), "one\r\ntwo\r\n");
}

// The directory does not exist, and OpenLogForAppend does not create it, so it returns null.
TEST(Win32System, LogThatCannotBeCreatedIsNull) {
  testing::TempDir dir;
  Win32System system;
  EXPECT_EQ(system.OpenLogForAppend(dir.File("no-such-dir/tarvex_vehicle.log")), nullptr);
}

TEST(Win32System, ProfileValueOfAMissingFileIsAbsent) {
  testing::TempDir dir;
  Win32System system;
  // Starts as "x" so the test sees that the call empties the buffer when the file is missing,
  // besides returning length 0.
  char value[128] = "x";
  EXPECT_EQ(system.ReadProfileString(dir.File("missing.ini"), "HID", "Vid", value, sizeof value),
            0u);
  EXPECT_STREQ(value, "");
}

}  // namespace
}  // namespace tarvex::platform
