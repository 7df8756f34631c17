// Output report chunking, the input report layouts and their validity rules, the receive text
// limits, device loss and poll interruption.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "link_fixture.h"
#include "wire/hid_report.h"

namespace tarvex::testing {
namespace {

// What the virtual device reports when it is gone.
#ifdef _WIN32
const std::string kGone = "1167";
#else
const std::string kGone = std::to_string(ENODEV);
#endif

struct ChunkCase {
  int32_t count;
  std::vector<size_t> lengths;
};

class ChunkingTest : public LinkTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkingTest, SendsAtMost63BytesPerReport) {
  ASSERT_TRUE(Link().OpenHidLink());
  Link().DeviceLost = true;
  std::vector<uint8_t> bytes(static_cast<size_t>(GetParam().count));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>('a' + i % 26);

  EXPECT_TRUE(Link().WriteDeviceBytes(bytes.data(), GetParam().count));

  EXPECT_FALSE(Link().DeviceLost);
  const auto reports = rig.vehicle->HostReports();
  ASSERT_EQ(reports.size(), GetParam().lengths.size());
  size_t offset = 0;
  for (size_t r = 0; r < reports.size(); ++r) {
    const auto& report = reports[r];
    const size_t length = GetParam().lengths[r];
    ASSERT_EQ(report.size(), 65u);
    EXPECT_EQ(report[0], 0x00);
    EXPECT_EQ(report[1], length);
    EXPECT_TRUE(std::equal(report.begin() + 2, report.begin() + 2 + static_cast<long>(length),
                           bytes.begin() + static_cast<long>(offset)));
    EXPECT_TRUE(std::all_of(report.begin() + 2 + static_cast<long>(length), report.end(),
                            [](uint8_t b) { return b == 0; }));
    offset += length;
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, ChunkingTest,
                         ::testing::Values(ChunkCase{63, {63}}, ChunkCase{64, {63, 1}},
                                           ChunkCase{0, {}}, ChunkCase{130, {63, 63, 4}}));

TEST_F(LinkTest, WriteOnAClosedLinkFailsAndChangesNothing) {
  const uint8_t byte = 'x';
  EXPECT_FALSE(Link().WriteDeviceBytes(&byte, 1));
  EXPECT_FALSE(Link().DeviceLost);
  EXPECT_EQ(LastError(), "");
}

struct InputCase {
  const char* name;
  std::vector<uint8_t> bytes;
  size_t got;
  std::string text;  // what reaches RxText
};

std::vector<uint8_t> Report(std::vector<uint8_t> head, size_t payload) {
  for (size_t i = 0; i < payload; ++i) head.push_back(static_cast<uint8_t>('0' + i % 10));
  return head;
}

std::string Digits(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('0' + i % 10));
  return text;
}

class InputReportTest : public LinkTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputReportTest, AcceptsBothLayoutsAndDropsInvalidReports) {
  ASSERT_TRUE(Link().OpenHidLink());
  const InputCase& c = GetParam();
  std::vector<uint8_t> report = c.bytes;  // the rest of a read buffer is zero
  report.resize(platform::kInputReportSize);
  rig.vehicle->InjectInputReport(report.data(), c.got);

  Link().PollInputReport();

  EXPECT_EQ(Held(), c.text);
  EXPECT_EQ(Link().RxText[Link().RxCount], '\0');
  EXPECT_TRUE(LogHas("[rx ] report got=" + std::to_string(c.got)));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, InputReportTest,
    ::testing::Values(InputCase{"WithReportId", {0x00, 0x03, 'O', 'K', '>'}, 65, "OK>"},
                      InputCase{"WithoutReportId", {0x03, 'O', 'K', '>'}, 64, "OK>"},
                      InputCase{"LengthZero", {0x00, 0x00, 'O'}, 65, ""},
                      InputCase{"Length64WithId", Report({0x00, 64}, 63), 65, ""},
                      InputCase{"Length64WithoutId", Report({64}, 63), 64, ""},
                      InputCase{"GotOne", {0x01}, 1, ""},
                      InputCase{"Full63WithId", Report({0x00, 63}, 63), 65, Digits(63)},
                      InputCase{"Short63WithId", Report({0x00, 63}, 63), 64, ""},
                      InputCase{"Full63WithoutId", Report({63}, 63), 64, Digits(63)},
                      InputCase{"Short63WithoutId", Report({63}, 63), 63, ""},
                      InputCase{"TrailingBytesIgnored", {0x00, 0x02, 'O', 'K', 'X', 'Y'}, 6, "OK"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ParseInputReport, NeverReadsBeyondGot) {
  const uint8_t bytes[] = {0x00, 0x05, 'a'};
  wire::InputPayload payload;
  EXPECT_FALSE(wire::ParseInputReport(bytes, sizeof bytes, payload));
  EXPECT_FALSE(wire::ParseInputReport(bytes, 0, payload));
  EXPECT_FALSE(wire::ParseInputReport(nullptr, 10, payload));
}

TEST_F(LinkTest, ReceiveTextKeepsWhatFitsAndAFullBufferIsEmptiedAtTheNextRead) {
  ASSERT_TRUE(Link().OpenHidLink());
  const std::string first(250, 'a');
  Link().AppendRxText(reinterpret_cast<const uint8_t*>(first.data()), 250);
  rig.vehicle->InjectText("0123456789");

  Link().PollInputReport();
  EXPECT_EQ(Link().RxCount, 256);
  EXPECT_EQ(Held(), first + "012345");
  EXPECT_EQ(Link().RxText[256], '\0');

  Link().PollInputReport();
  EXPECT_EQ(Link().RxCount, 0);
}

TEST_F(LinkTest, UnplugSetsDeviceLostAndALaterSuccessfulWriteClearsIt) {
  ASSERT_TRUE(Link().OpenHidLink());
  rig.vehicle->SetUnplugged(true);

  Link().PollInputReport();
  EXPECT_TRUE(Link().DeviceLost);
  EXPECT_TRUE(LogHas("[rx ] ReadFile error " + kGone + "\n"));

  const uint8_t byte = 'x';
  EXPECT_FALSE(Link().WriteDeviceBytes(&byte, 1));
  EXPECT_EQ(LastError(), "HID write failed (error " + kGone + ")");
  EXPECT_TRUE(LogHas("[tx ] WriteFile error " + kGone + "\n"));

  rig.vehicle->SetUnplugged(false);
  EXPECT_TRUE(Link().DeviceLost);
  EXPECT_TRUE(Link().WriteDeviceBytes(&byte, 1));
  EXPECT_FALSE(Link().DeviceLost);
}

size_t CountLines(const std::string& log, const std::string& start) {
  size_t count = 0;
  for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(LinkTest, AGoneDeviceIsNotReadAgainUntilAWriteGetsThrough) {
  ASSERT_TRUE(Link().OpenHidLink());
  rig.vehicle->InjectText("OK");
  rig.vehicle->SetUnplugged(true);
  const uint32_t start = rig.clock.NowMs();

  for (int i = 0; i < 3; ++i) Link().PollInputReport();
  uint8_t buffer[8];
  EXPECT_EQ(Link().ReadDeviceBytes(buffer, sizeof buffer, 1000), 0u);
  std::string answer;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Link().RunCommand("010D", 1000, answer));

  EXPECT_TRUE(Link().DeviceLost);
  EXPECT_EQ(rig.clock.NowMs(), start);
  EXPECT_EQ(CountLines(Log(), "[rx ] ReadFile error " + kGone + "\n"), 1u);
  EXPECT_EQ(CountLines(Log(), "[tx ] WriteFile error " + kGone + "\n"), 1u);
  EXPECT_EQ(LastError(), "HID write failed (error " + kGone + ")");

  // Plugged in again, the device is read once a write has reached it, not before.
  rig.vehicle->SetUnplugged(false);
  Link().PollInputReport();
  EXPECT_EQ(Held(), "");
  EXPECT_TRUE(Link().RunCommand("ATE0", 1000, answer));
  EXPECT_FALSE(Link().DeviceLost);
  // The text of before the loss, then the echoed command and its answer.
  EXPECT_EQ(answer, "OKATE0\rOK");
}

TEST_F(LinkTest, ReadDeviceBytesTakesWaitingTextFirstAndGivesUpAfterItsTimeout) {
  ASSERT_TRUE(Link().OpenHidLink());
  rig.vehicle->InjectText("abcdef");
  uint8_t buffer[4];
  const uint32_t start = rig.clock.NowMs();

  EXPECT_EQ(Link().ReadDeviceBytes(buffer, sizeof buffer, 100), 4u);
  EXPECT_EQ(std::string(buffer, buffer + 4), "abcd");
  EXPECT_EQ(rig.clock.NowMs(), start);  // the report was there: no wait, no sleep
  EXPECT_EQ(Held(), "ef");

  EXPECT_EQ(Link().ReadDeviceBytes(buffer, sizeof buffer, 100), 2u);
  EXPECT_EQ(Link().ReadDeviceBytes(buffer, sizeof buffer, 100), 0u);
}

TEST_F(LinkTest, InterruptCutsOnePollShort) {
  ASSERT_TRUE(Link().OpenHidLink());
  const uint32_t start = rig.clock.NowMs();

  Link().InterruptPoll();
  Link().PollInputReport();
  EXPECT_EQ(rig.clock.NowMs(), start);

  Link().PollInputReport();  // the interrupt was used up by the poll it cut short
  EXPECT_EQ(rig.clock.NowMs(), start + 50);
}

TEST_F(LinkTest, CloseEmptiesTheReceiveTextAndIsHarmlessWhenClosed) {
  ASSERT_TRUE(Link().OpenHidLink());
  rig.vehicle->InjectText("OK");
  Link().PollInputReport();
  Link().CloseHidLink();
  EXPECT_FALSE(Link().IsOpen());
  EXPECT_EQ(Link().RxCount, 0);
  Link().CloseHidLink();
  Link().InterruptPoll();
  EXPECT_FALSE(Link().IsOpen());
}

}  // namespace
}  // namespace tarvex::testing
