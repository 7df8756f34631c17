#include "config/trace_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/last_error.h"
#include "platform/manual_clock.h"
#include "support/fake_system.h"

namespace tarvex::config {
namespace {

using testing::FakeSystem;

TEST(TraceLog, PrefixFromTickCount) {
  const struct {
    uint32_t tick;
    const char* prefix;
  } cases[] = {{5, "[0.005] "},
               {987, "[0.987] "},
               {1000, "[1.000] "},
               {0xFFFFFFFFu, "[4294967.295] "},
               {0, "[0.000] "}};
  for (const auto& c : cases) {
    FakeSystem system;
    platform::ManualClock clock(c.tick);
    TraceLog log(clock, system);
    log.OpenLogFile();
    log.Trace("[open] x=%d\n", 7);
    log.CloseLogFile();
    const std::string banner = "\n==================== session start ====================\n";
    EXPECT_EQ(system.ReadLog(), banner + c.prefix + "[open] x=7\n") << c.tick;
  }
}

TEST(TraceLog, NothingWhileClosedAndOneBannerPerOpen) {
  FakeSystem system;
  platform::ManualClock clock(1);
  TraceLog log(clock, system);
  log.Trace("[open] dropped %s\n", "line");
  EXPECT_FALSE(testing::FileExists(system.LogPath()));

  log.OpenLogFile();
  log.Trace("[open] first\n");
  log.CloseLogFile();
  log.Trace("[open] after close\n");
  log.OpenLogFile();
  log.Trace("[open] second\n");
  log.CloseLogFile();
  const std::string banner = "\n==================== session start ====================\n";
  EXPECT_EQ(system.ReadLog(),
            banner + "[0.001] [open] first\n" + banner + "[0.001] [open] second\n");
}

TEST(TraceLog, LongLinesAreWrittenWhole) {
  FakeSystem system;
  platform::ManualClock clock(2500);
  TraceLog log(clock, system);
  log.OpenLogFile();
  const std::string big(3000, 'z');
  log.Trace("[hid] %s\n", big.c_str());
  log.CloseLogFile();
  EXPECT_NE(system.ReadLog().find("[2.500] [hid] " + big + "\n"), std::string::npos);
}

// Raw device bytes in a message: everything outside printable ASCII is written as \xHH, except
// the line feed that ends the message; everything else stays as it was.
TEST(TraceLog, BytesOutsidePrintableAsciiAreWrittenAsHex) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"41 0D 32\r\r>\n", "41 0D 32\\x0D\\x0D>\n"},
      {std::string("\x10\x01\x7F\x80\xFF\n"), "\\x10\\x01\\x7F\\x80\\xFF\n"},
      {"two\nlines\n", "two\\x0Alines\n"},
      {"\r\n", "\\x0D\n"},
      {"\n\n", "\\x0A\n"},
      {"no line end\t", "no line end\\x09"},
      {"\\\\?\\hid#vid_1209 ~ !\n", "\\\\?\\hid#vid_1209 ~ !\n"},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    platform::ManualClock clock(1);
    TraceLog log(clock, system);
    log.OpenLogFile();
    log.Trace("[rx ] %.*s", static_cast<int>(c.text.size()), c.text.data());
    log.CloseLogFile();
    const std::string banner = "\n==================== session start ====================\n";
    EXPECT_EQ(system.ReadLog(), banner + "[0.001] [rx ] " + c.written) << c.written;
  }

  FakeSystem system;
  platform::ManualClock clock(1);
  TraceLog log(clock, system);
  log.OpenLogFile();
  log.Trace("[rx ] %c%c\n", 0, 0x1B);
  log.CloseLogFile();
  EXPECT_NE(system.ReadLog().find("[0.001] [rx ] \\x00\\x1B\n"), std::string::npos);
}

// A message over the stack buffer takes the other path through the formatting.
TEST(TraceLog, LongBinaryLinesStayText) {
  FakeSystem system;
  platform::ManualClock clock(0);
  TraceLog log(clock, system);
  log.OpenLogFile();
  std::string bytes;
  for (int i = 1; i <= 1000; ++i) {
    if (i % 256 != 0) bytes.push_back(static_cast<char>(i));  // %s would stop at a NUL
  }
  log.Trace("[rx ] %.*s\n", static_cast<int>(bytes.size()), bytes.data());
  log.CloseLogFile();
  const std::string text = system.ReadLog();
  std::string want;
  for (char c : bytes) {
    char hex[8];
    const auto byte = static_cast<unsigned char>(c);
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    want += byte >= 0x20 && byte <= 0x7E ? std::string(1, c) : hex;
  }
  EXPECT_NE(text.find("[0.000] [rx ] " + want + "\n"), std::string::npos);
}

TEST(TraceLog, ConcurrentLinesNeverInterleave) {
  FakeSystem system;
  platform::ManualClock clock(0);
  TraceLog log(clock, system);
  log.OpenLogFile();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log.Trace("[exec] thread %d line %03d end\n", t, i);
    });
  }
  for (auto& th : threads) th.join();
  log.CloseLogFile();
  const std::string text = system.ReadLog();
  size_t lines = 0;
  for (size_t pos = text.find("[0.000] "); pos != std::string::npos;
       pos = text.find("[0.000] ", pos + 1)) {
    const size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end - pos);
    EXPECT_EQ(line.rfind("[0.000] [exec] thread ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 4), " end") << line;
    ++lines;
  }
  EXPECT_EQ(lines, 800u);
}

TEST(LastError, CutAt255AndHandedOutOnce) {
  LastError error;
  error.SetLastErrorText("%s", std::string(300, 'e').c_str());
  char peek[LastError::kCapacity];
  error.Peek(peek);
  EXPECT_EQ(std::string(peek), std::string(255, 'e'));

  char out[256];
  EXPECT_EQ(std::string(error.Take(out, sizeof out)), std::string(255, 'e'));
  EXPECT_EQ(std::string(error.Take(out, sizeof out)), "No error");

  error.SetLastErrorText("no HID device with VID=%04X PID=%04X found", 0x1209, 0x1001);
  char small[80];
  EXPECT_EQ(std::string(error.Take(small, sizeof small)),
            "no HID device with VID=1209 PID=1001 found");
  EXPECT_TRUE(error.Empty());
}

// J2534-1 callers pass 80 characters: a longer text keeps what failed and the hint or file at
// its end.
TEST(LastError, LongTextsKeepTheirStartAndTheirEnd) {
  const struct {
    const char* text;
    size_t room;
    const char* delivered;
  } cases[] = {
      {"no HID device with VID=1209 PID=1001 found", 79,
       "no HID device with VID=1209 PID=1001 found"},
      {"device unauthorized: secure handshake failed (encrypted link required) - master key "
       "mismatch?",
       79, "device unauthorized: secure handshake ... link required) - master key mismatch?"},
      {"CreateFileA(/dev/hidraw-with-a-name-far-longer-than-any-caller-buffer-would-hold) "
       "failed (error 13)",
       79, "CreateFileA(/dev/hidraw-with-a-name-fa...r-buffer-would-hold) failed (error 13)"},
      {"a text cut in a small room", 10, "a text cut"},
      {"exactly ten", 11, "exactly ten"},
  };
  for (const auto& c : cases) {
    char out[128];
    ShortenToFit(c.text, out, c.room);
    EXPECT_EQ(std::string(out), c.delivered) << c.text;
    EXPECT_LE(std::strlen(out), c.room) << c.text;
  }
  LastError error;
  error.SetLastErrorText("%s", cases[1].text);
  char small[80];
  EXPECT_EQ(std::string(error.Take(small, sizeof small)), cases[1].delivered);
}

}  // namespace
}  // namespace tarvex::config
