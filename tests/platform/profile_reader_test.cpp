/*
 * Checks ReadProfileValue, which looks up a key in a section of INI text and copies its value,
 * against one table of cases. The Windows build runs the same table through Win32System's
 * ReadProfileString, one file per case, so both readers must follow the same rules. A return of 0
 * means the value is absent, and a value is compared only up to the returned length.
 */
#include "platform/profile_reader.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include "platform/win32/win32_system.h"
#include "support/fake_system.h"
#endif

namespace tarvex::platform {
namespace {

struct IniCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* expected;  // nullptr: absent
};

// The same table runs against GetPrivateProfileStringA in the Windows build.
const IniCase kCases[] = {
    {"plain", "[HID]\nVid=1209\n", "HID", "Vid", "1209"},
    {"case of section and key", "[hid]\nVID=1\n", "HID", "Vid", "1"},
    {"blanks around value", "[HID]\nVid =   12 34  \n", "HID", "Vid", "12 34"},
    {"crlf line ends", "[HID]\r\nVid=7\r\n", "HID", "Vid", "7"},
    {"cr line ends", "[HID]\rVid=7\rPid=8\r", "HID", "Pid", "8"},
    {"double quotes removed", "[S]\nk=\"a b\"\n", "S", "k", "a b"},
    {"single quotes removed", "[S]\nk='x'\n", "S", "k", "x"},
    {"unmatched quote kept", "[S]\nk=\"x\n", "S", "k", "\"x"},
    {"empty value is absent", "[S]\nk=\n", "S", "k", nullptr},
    {"blank value is absent", "[S]\nk=   \n", "S", "k", nullptr},
    {"missing key", "[S]\nother=1\n", "S", "k", nullptr},
    {"missing section", "[T]\nk=1\n", "S", "k", nullptr},
    {"key before any section", "k=1\n[S]\n", "S", "k", nullptr},
    {"line without equals", "[S]\nk\n", "S", "k", nullptr},
    {"comment line does not match", "[S]\n;k=1\nk=2\n", "S", "k", "2"},
    {"duplicate key: first wins", "[S]\nk=1\nk=2\n", "S", "k", "1"},
    {"duplicate section: first only", "[S]\na=1\n[S]\nk=2\n", "S", "k", nullptr},
    {"indented lines", "  [S]  \n   k = 5\n", "S", "k", "5"},
    {"blanks inside brackets", "[ S\t]\nk=5\n", "S", "k", "5"},
    {"text after the bracket", "[S] x\nk=5\n", "S", "k", "5"},
    {"value with equals", "[S]\nk=a=b\n", "S", "k", "a=b"},
    {"section ends at next", "[S]\n[T]\nk=1\n", "S", "k", nullptr},
    {"no trailing newline", "[S]\nk=9", "S", "k", "9"},
    {"utf-8 bom", "\xEF\xBB\xBF[S]\nk=3\n", "S", "k", "3"},
};

// Empty and blank values return 0 just as a missing key does, so the caller cannot tell them
// apart; a duplicated section is searched only in its first occurrence.
TEST(ProfileReader, FollowsPrivateProfileRules) {
  for (const auto& c : kCases) {
    char value[128];
    // n counts the bytes written to value; std::string(value, n) compares only those, whatever
    // follows.
    const size_t n = ReadProfileValue(c.text, c.section, c.key, value, sizeof value);
    if (c.expected == nullptr) {
      EXPECT_EQ(n, 0u) << c.name;
    } else {
      EXPECT_EQ(std::string(value, n), c.expected) << c.name;
    }
  }
}

#ifdef _WIN32
// The table states the rules of the Windows reader, so the system's own must agree with it.
TEST(ProfileReader, TableAgreesWithGetPrivateProfileStringA) {
  testing::TempDir dir;
  platform::Win32System system;
  int index = 0;
  for (const auto& c : kCases) {
    // One file per case: the system may keep an INI file it has read in a cache.
    const std::string path = dir.File("case" + std::to_string(index++) + ".ini");
    testing::WriteTextFile(path, c.text);
    char value[128];
    const size_t n = system.ReadProfileString(path, c.section, c.key, value, sizeof value);
    if (c.expected == nullptr) {
      EXPECT_EQ(n, 0u) << c.name;
    } else {
      EXPECT_EQ(std::string(value, n), c.expected) << c.name;
    }
  }
}
#endif

TEST(ProfileReader, CutsLongValuesToCapacity) {
  const std::string text = "[S]\nk=" + std::string(200, 'x') + "\n";
  char value[128];
  // 200 characters into 128 bytes leaves 127: one byte stays for the terminator, which
  // std::string(value) below relies on to stop at 127.
  EXPECT_EQ(ReadProfileValue(text, "S", "k", value, sizeof value), 127u);
  EXPECT_EQ(std::string(value), std::string(127, 'x'));
}

}  // namespace
}  // namespace tarvex::platform
