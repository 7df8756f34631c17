// Live queries, the answer cache with its fallback, and the rate limit, through the J2534
// functions on the virtual vehicle.
#include <algorithm>
#include <cstdio>

#include "e2e/e2e_fixture.h"
#include "sim/table_model.h"
#include "support/library_test_peer.h"

namespace tarvex::testing {
namespace {

class LiveDataTest : public LibraryTest {
 protected:
  void OpenWith(const std::string& ini) {
    system_.WriteIni("[Serial]\nLog=1\n[HID]\nQueryPaceMs=0\n" + ini);
    Open();
    channel_ = Connect();
  }
  // The response payload (after the CAN id) of one request, or empty when nothing was queued.
  std::vector<uint8_t> Ask(const PASSTHRU_MSG& request) {
    EXPECT_EQ(Write(channel_, request), TARVEX_OK);
    const auto msgs = ReadAll(channel_);
    if (msgs.empty()) return {};
    const auto data = DataOf(msgs.back());
    return {data.begin() + 4, data.end()};
  }
  size_t Count(const std::string& text) {
    const std::string log = Log();
    size_t n = 0;
    for (size_t pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++n;
    return n;
  }
  uint32_t channel_ = 0;
};

TEST_F(LiveDataTest, AnswerTexts) {
  OpenWith("");
  std::string many;
  for (int i = 0; i < 40; ++i) many += i == 0 ? "41 0D" : " 01";
  std::string beyond;
  for (int i = 0; i < 64; ++i) beyond += "00 ";
  beyond += "41 0D 32";
  const struct {
    const char* name;
    std::string text;
    std::vector<uint8_t> answer;  // empty: nothing queued (no cache yet)
    size_t stored;                // length in the cache afterwards (0: none)
  } cases[] = {
      {"headers", "7E8 03 41 0D 32", {0x41, 0x0D, 0x32}, 3},
      {"no spaces", "410D32", {0x41, 0x0D, 0x32}, 3},
      {"searching", "SEARCHING...\r41 0D 32", {0x41, 0x0D, 0x32}, 3},
      {"two ECUs", "41 0D 32 41 0D 33", {0x41, 0x0D, 0x32, 0x41, 0x0D, 0x33}, 6},
      {"no data", "NO DATA", {}, 0},
      {"can error", "CAN ERROR", {}, 0},
      {"pair beyond byte 64", beyond, {}, 0},
  };
  for (const auto& c : cases) {
    // A fresh pair each time, so no cached answer of an earlier case is used.
    lib_->PassThruClose(1);
    for (int slot = 0; slot < 16; ++slot) {
      uint8_t filler[3] = {0x41, static_cast<uint8_t>(0xE0 + slot), 0};
      LibraryTestPeer::Cache(*lib_).StoreAnswer(1, 0xE0u + slot, filler, 3);
    }
    clock_.Advance(20000);
    Open();
    channel_ = Connect();
    vehicle_->SetPidError(1, 0x0D, c.text);
    EXPECT_EQ(Ask(Mode1(0x0D)), c.answer) << c.name;
    uint8_t cached[128];
    EXPECT_EQ(LibraryTestPeer::Cache(*lib_).LookupCachedAnswer(1, 0x0D, cached, 128), c.stored)
        << c.name;
  }

  // More than 32 bytes: returned, not stored. (More than 128 bytes cannot arrive: the receive
  // text holds 256 characters, two or three per byte.)
  vehicle_->SetPidError(1, 0x0D, many);
  EXPECT_EQ(Ask(Mode1(0x0D)).size(), 41u);
  uint8_t cached[128];
  EXPECT_EQ(LibraryTestPeer::Cache(*lib_).LookupCachedAnswer(1, 0x0D, cached, 128), 0u);
}

TEST_F(LiveDataTest, StaleAnswersAndTheFallback) {
  OpenWith("");
  vehicle_->RecordHostTraffic(true);
  // The answer to 010C comes late, and is read first by the next command.
  vehicle_->WithholdNextAnswer();
  EXPECT_TRUE(Ask(Mode1(0x05)).empty());
  const size_t commandsBefore = vehicle_->CommandLines().size();
  EXPECT_EQ(Ask(Mode1(0x0D)), (std::vector<uint8_t>{0x41, 0x0D, 0x32}));
  EXPECT_EQ(vehicle_->CommandLines().size(), commandsBefore + 1) << "only one command sent";
  EXPECT_EQ(Count("[exec] stale answer '"), 1u);
  EXPECT_EQ(Count("for cmd '010D' -> discard, retry\n"), 1u);
}

TEST_F(LiveDataTest, ThreeStaleAnswersThenSkip) {
  OpenWith("[Secure]\nEnabled=0\n");
  vehicle_->InjectText("41 0C 1A F8\r>41 0C 1A F8\r>41 0C 1A F8\r>");
  EXPECT_TRUE(Ask(Mode1(0x0D)).empty());
  EXPECT_EQ(Count("for cmd '010D' -> discard, retry\n"), 3u);
  EXPECT_EQ(Count("[exec] stm32 gave no data and no cache -> skip frame\n"), 1u);
}

TEST_F(LiveDataTest, CacheFallbackAndItsAge) {
  OpenWith("");
  EXPECT_EQ(Ask(Mode1(0x0D)), (std::vector<uint8_t>{0x41, 0x0D, 0x32}));
  vehicle_->SetPidError(1, 0x0D, "NO DATA");
  clock_.Set(LibraryTestPeer::Cache(*lib_).Slot(0).timestamp + 14000);
  EXPECT_EQ(Ask(Mode1(0x0D)), (std::vector<uint8_t>{0x41, 0x0D, 0x32}));
  EXPECT_EQ(Count("[exec] stm32 gave no new value -> reuse cached (3 bytes)\n"), 1u);
  clock_.Set(LibraryTestPeer::Cache(*lib_).Slot(0).timestamp + 15001);
  EXPECT_TRUE(Ask(Mode1(0x0D)).empty());
}

TEST_F(LiveDataTest, DeviceThatNeverAnswers) {
  OpenWith("");
  vehicle_->RecordHostTraffic(true);
  vehicle_->SetAnswerDelayMs(5000);
  const uint32_t start = clock_.NowMs();
  EXPECT_TRUE(Ask(Mode1(0x0D)).empty());
  const auto lines = vehicle_->CommandLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "010D"), 1);
  EXPECT_GE(clock_.NowMs() - start, 1000u);
  EXPECT_LT(clock_.NowMs() - start, 1200u) << "one attempt, then the fallback";
}

TEST_F(LiveDataTest, RateLimit) {
  const struct {
    const char* ini;
    std::vector<uint8_t> at100;  // the answer 100 ms after the live one
    const char* line;
  } cases[] = {
      {"DeviceHz=4\nReplay=0\n", {}, "[exec] rate limit (4 Hz) -> no frame\n"},
      {"DeviceHz=4\nReplay=1\n",
       {0x41, 0x0D, 0x32},
       "[exec] rate limit (4 Hz) -> cached replay v=50\n"},
      {"DeviceHz=4\nReplay=2\n",
       {0x41, 0x0D, 0x32},
       "[exec] rate limit (4 Hz) -> smoothed replay v=50\n"},
  };
  for (const auto& c : cases) {
    OpenWith(c.ini);
    vehicle_->RecordHostTraffic(true);
    clock_.Advance(1000);
    EXPECT_EQ(Ask(Mode1(0x0D)), (std::vector<uint8_t>{0x41, 0x0D, 0x32}));
    const size_t commands = vehicle_->CommandLines().size();
    clock_.Advance(100);
    EXPECT_EQ(Ask(Mode1(0x0D)), c.at100) << c.ini;
    EXPECT_EQ(vehicle_->CommandLines().size(), commands) << "no device command";
    EXPECT_EQ(Count(c.line), 1u) << c.ini;
    clock_.Advance(150);
    EXPECT_EQ(Ask(Mode1(0x0D)).size(), 3u);
    EXPECT_EQ(vehicle_->CommandLines().size(), commands + 1) << "a live query again at 250 ms";
    lib_->PassThruClose(1);
    system_.WriteIni("");
    std::remove(system_.LogPath().c_str());
  }
}

TEST_F(LiveDataTest, SmoothedReplayMovesBetweenTheLastTwoAnswers) {
  OpenWith("DeviceHz=4\nReplay=2\n");
  auto model = std::make_shared<sim::TableModel>();
  vehicle_->SetModel(model);
  model->Set(1, 0x0D, {100});
  EXPECT_EQ(Ask(Mode1(0x0D))[2], 100);
  clock_.Advance(300);
  model->Set(1, 0x0D, {120});
  EXPECT_EQ(Ask(Mode1(0x0D))[2], 120);
  clock_.Advance(100);
  EXPECT_EQ(Ask(Mode1(0x0D))[2], 108);
  EXPECT_EQ(Count("[exec] rate limit (4 Hz) -> smoothed replay v=108\n"), 1u);
}

TEST_F(LiveDataTest, NoLimitAbove1000Hz) {
  OpenWith("DeviceHz=1001\nReplay=0\n");
  vehicle_->RecordHostTraffic(true);
  Ask(Mode1(0x0D));
  Ask(Mode1(0x0D));
  const auto lines = vehicle_->CommandLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "010D"), 2);
}

}  // namespace
}  // namespace tarvex::testing
