// The texts tarvex-scan live writes: table lines, CSV rows, JSON lines and their ASCII fallback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "console.h"
#include "live_record.h"
#include "live_table.h"

namespace tarvex::scan {
namespace {

size_t Columns(const std::string& text) {
  size_t columns = 0;
  for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

TEST(LiveText, ColumnsAreCutAtCharacterBoundaries) {
  const struct {
    std::string text;
    size_t width;
    std::string fitted;
  } cases[] = {
      {"PID", 5, "PID  "},
      {"12345", 5, "123\xE2\x80\xA6 "},  // a full column keeps one blank before the next
      {"Engine coolant temperature", 10, "Engine c\xE2\x80\xA6 "},
      // A two-byte character at the cut stays whole.
      {"50 \xC2\xB0"
       "C and more",
       6, "50 \xC2\xB0\xE2\x80\xA6 "},
      {"\xC2\xB0\xC2\xB0\xC2\xB0", 3, "\xC2\xB0\xE2\x80\xA6 "},
      {"", 3, "   "},
  };
  for (const auto& c : cases) {
    const std::string fitted = FitColumn(c.text, c.width);
    EXPECT_EQ(fitted, c.fitted) << c.text;
    EXPECT_EQ(Columns(fitted), c.width) << c.text;
  }
}

TEST(LiveText, TableFitsEightyColumnsAndShowsTheAgeOfTheLastChange) {
  LiveRow frozen;
  frozen.pid = 0x0D;
  frozen.hasValue = true;
  frozen.value = 50;
  frozen.everChanged = true;
  frozen.changedAgoS = 14.2;
  frozen.trend.assign(kTrendLength, 50);
  LiveRow longName;
  longName.pid = 0x4F;  // "Maximum values of ratio, voltage, current, pressure"
  longName.status = "NO DATA";
  const std::string table =
      RenderLiveTable(7, 30.0, true, {frozen, longName}, "PassThruReadMsgs failed (0x07): bus off");
  std::istringstream lines(table);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 5u) << table;
  for (const std::string& line : all) EXPECT_LE(Columns(line), 80u) << line;
  EXPECT_EQ(all[1].rfind("PID Name", 0), 0u);
  EXPECT_EQ(all[2].rfind("0D  Vehicle speed", 0), 0u) << all[2];
  EXPECT_NE(all[2].find("50 km/h" + std::string(5 + 13, ' ') + "14 s ago"), std::string::npos)
      << all[2];
  EXPECT_NE(all[3].find("Maximum values of ratio, \xE2\x80\xA6 -           NO DATA      -"),
            std::string::npos)
      << all[3];
  EXPECT_EQ(all[4], "Last problem: PassThruReadMsgs failed (0x07): bus off");
  // The status column starts at the same place in every line.
  EXPECT_EQ(all[1].find("Status"), Columns(all[3].substr(0, all[3].find("NO DATA"))));
  // The value column starts at the same place in every line.
  EXPECT_EQ(all[1].find("Value"), Columns(all[2].substr(0, all[2].find("50 km/h"))));
  EXPECT_EQ(FormatAge(0.44), "0.4 s ago");
  EXPECT_EQ(FormatAge(300), "5 min ago");
}

TEST(LiveText, AsciiFallbackKeepsTheMeaning) {
  EXPECT_EQ(AsciiText("50 \xC2\xB0"
                      "C"),
            "50 C");
  EXPECT_EQ(AsciiText("10.0 \xC2\xB0"), "10.0 deg");
  EXPECT_EQ(AsciiText("\xE2\x96\x81\xE2\x96\x84\xE2\x96\x88"), "_~#");
  EXPECT_EQ(AsciiText("Maximum v\xE2\x80\xA6 "), "Maximum v~ ");
  EXPECT_EQ(AsciiText("caf\xC3\xA9 \xF0\x9F\x9A\x97!"), "caf? ?!");
  EXPECT_EQ(AsciiText("cut \xE2\x96"), "cut ?");  // a character cut short
}

TEST(LiveText, SamplesAsCsvRowsAndJsonLines) {
  LiveSample sample;
  sample.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600123));
  sample.seconds = 1.2345;
  sample.pid = 0x05;
  sample.hasValue = true;
  sample.value = -40;
  EXPECT_EQ(IsoTime(sample.time), "2026-01-01T00:00:00.123Z");
  EXPECT_EQ(CsvHeader(), "time,seconds,pid,name,value,unit,status\n");
  EXPECT_EQ(CsvRow(sample),
            "2026-01-01T00:00:00.123Z,1.234,05,\"Engine coolant temperature\",-40,\"\xC2\xB0"
            "C\",\n");
  const auto json = nlohmann::json::parse(JsonLine(sample));
  EXPECT_EQ(json["time"], "2026-01-01T00:00:00.123Z");
  EXPECT_EQ(json["pid"], "05");
  EXPECT_EQ(json["value"], -40);
  EXPECT_EQ(json["unit"],
            "\xC2\xB0"
            "C");
  EXPECT_TRUE(json["status"].is_null());

  // Rounded to the scaling's steps, not 16 digits.
  sample.pid = 0x04;
  sample.value = 100 * 100 / 255.0;
  EXPECT_NE(CsvRow(sample).find(",39.22,\"%\","), std::string::npos) << CsvRow(sample);
  EXPECT_NE(JsonLine(sample).find("\"value\":39.22,"), std::string::npos) << JsonLine(sample);

  sample.pid = 0x9F;  // no decoder, no answer
  sample.hasValue = false;
  sample.status = "NO DATA";
  EXPECT_EQ(CsvRow(sample), "2026-01-01T00:00:00.123Z,1.234,9F,\"PID 0x9F\",,\"\",\"NO DATA\"\n");
  EXPECT_TRUE(nlohmann::json::parse(JsonLine(sample))["value"].is_null());
  EXPECT_EQ(nlohmann::json::parse(JsonLine(sample))["status"], "NO DATA");
  EXPECT_EQ(JsonLine(sample).back(), '\n');
  EXPECT_EQ(JsonLine(sample).find('\n'), JsonLine(sample).size() - 1);
}

}  // namespace
}  // namespace tarvex::scan
