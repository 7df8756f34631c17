#include "engine/answer_cache.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/manual_clock.h"
#include "support/fake_system.h"

namespace tarvex::engine {
namespace {

class AnswerCacheTest : public ::testing::Test {
 protected:
  void Store(uint32_t mode, uint32_t pid, std::vector<uint8_t> answer) {
    cache_.StoreAnswer(mode, pid, answer.data(), static_cast<uint32_t>(answer.size()));
  }
  std::vector<uint8_t> Lookup(uint32_t mode, uint32_t pid, uint32_t max = 128) {
    uint8_t out[128];
    const uint32_t n = cache_.LookupCachedAnswer(mode, pid, out, max);
    return {out, out + n};
  }
  RateLimitOutcome Limit(uint32_t mode, uint32_t pid, std::vector<uint8_t>& answer) {
    uint8_t out[128];
    uint32_t n = 0;
    const auto outcome = cache_.ApplyRateLimit(mode, pid, settings_, log_, out, n);
    answer.assign(out, out + (outcome == RateLimitOutcome::kReplayed ? n : 0));
    return outcome;
  }
  std::string Log() {
    log_.CloseLogFile();
    return system_.ReadLog();
  }

  platform::ManualClock clock_{100000};
  testing::FakeSystem system_;
  config::TraceLog log_{clock_, system_};
  config::Settings settings_;
  AnswerCache cache_{clock_};
};

TEST_F(AnswerCacheTest, FreshFor15000Ms) {
  Store(1, 0x0D, {0x41, 0x0D, 0x32});
  clock_.Advance(15000);
  EXPECT_EQ(Lookup(1, 0x0D), (std::vector<uint8_t>{0x41, 0x0D, 0x32}));
  clock_.Advance(1);
  EXPECT_TRUE(Lookup(1, 0x0D).empty());
}

TEST_F(AnswerCacheTest, LengthRules) {
  Store(1, 0x01, {0x41});
  EXPECT_TRUE(Lookup(1, 0x01).empty());
  std::vector<uint8_t> big(32, 0x41);
  Store(1, 0x02, big);
  EXPECT_EQ(Lookup(1, 0x02, 32).size(), 32u);
  EXPECT_TRUE(Lookup(1, 0x02, 31).empty());
}

TEST_F(AnswerCacheTest, SlotChoiceAndPreviousAnswer) {
  // Every pair twice: each slot then holds a previous answer that a reuse must forget.
  for (uint32_t pid = 0; pid < 16; ++pid) {
    Store(1, pid, {0x41, static_cast<uint8_t>(pid), 1});
    Store(1, pid, {0x41, static_cast<uint8_t>(pid), 2});
    clock_.Advance(10);
  }
  ASSERT_EQ(cache_.Slot(0).previousLength, 3);
  ASSERT_EQ(cache_.Slot(1).previousLength, 3);
  Store(1, 0x20, {0x41, 0x20, 7});  // seventeenth pair: replaces slot 0, the oldest
  EXPECT_EQ(cache_.Slot(0).pid, 0x20u);
  EXPECT_EQ(cache_.Slot(0).previousLength, 0);
  // A smoothed replay of the new pair does not count from the old pair's value.
  settings_.DeviceHz = 4;
  settings_.Replay = 2;
  clock_.Advance(100);
  std::vector<uint8_t> answer;
  ASSERT_EQ(Limit(1, 0x20, answer), RateLimitOutcome::kReplayed);
  EXPECT_EQ(answer, (std::vector<uint8_t>{0x41, 0x20, 7}));
  clock_.Advance(10);
  Store(1, 0, {0x41, 0, 9});  // the first pair again: now the oldest is slot 1
  EXPECT_EQ(cache_.Slot(1).pid, 0u);
  EXPECT_EQ(cache_.Slot(1).previousLength, 0) << "a reused slot starts without a previous answer";

  Store(1, 0, {0x41, 0, 10});
  const CacheEntry slot = cache_.Slot(1);
  EXPECT_EQ(slot.previousLength, 3);
  EXPECT_EQ(slot.previousData[2], 9);
  EXPECT_EQ(slot.data[2], 10);
}

TEST_F(AnswerCacheTest, RateLimitReplays) {
  system_.WriteIni("");
  log_.OpenLogFile();
  settings_.DeviceHz = 4;  // 250 ms
  std::vector<uint8_t> answer;
  EXPECT_EQ(Limit(1, 0x0D, answer), RateLimitOutcome::kNotLimited);

  Store(1, 0x0D, {0x41, 0x0D, 0x32});
  const uint32_t stored = clock_.NowMs();
  settings_.Replay = 1;
  clock_.Set(stored + 100);
  EXPECT_EQ(Limit(1, 0x0D, answer), RateLimitOutcome::kReplayed);
  EXPECT_EQ(answer, (std::vector<uint8_t>{0x41, 0x0D, 0x32}));
  clock_.Set(stored + 250);
  EXPECT_EQ(Limit(1, 0x0D, answer), RateLimitOutcome::kNotLimited);

  settings_.Replay = 0;
  clock_.Set(stored + 100);
  EXPECT_EQ(Limit(1, 0x0D, answer), RateLimitOutcome::kDrop);

  settings_.DeviceHz = 1001;  // interval 0: never limited
  EXPECT_EQ(Limit(1, 0x0D, answer), RateLimitOutcome::kNotLimited);

  const std::string log = Log();
  EXPECT_NE(log.find("[exec] rate limit (4 Hz) -> cached replay v=50\n"), std::string::npos);
  EXPECT_NE(log.find("[exec] rate limit (4 Hz) -> no frame\n"), std::string::npos);
}

TEST_F(AnswerCacheTest, Smoothing) {
  const struct {
    uint32_t hz;
    uint8_t previous, latest;
    uint32_t elapsed;
    uint8_t expected;
  } cases[] = {
      {4, 100, 120, 100, 108},
      {4, 120, 100, 100, 112},
      {3, 120, 100, 100, 114},
      {4, 100, 120, 0, 100},
  };
  settings_.Replay = 2;
  for (const auto& c : cases) {
    settings_.DeviceHz = c.hz;
    Store(1, 0x0D, {0x41, 0x0D, c.previous});
    Store(1, 0x0D, {0x41, 0x0D, c.latest});
    const uint32_t stored = clock_.NowMs();
    clock_.Set(stored + c.elapsed);
    std::vector<uint8_t> answer;
    ASSERT_EQ(Limit(1, 0x0D, answer), RateLimitOutcome::kReplayed);
    EXPECT_EQ(answer[2], c.expected) << int(c.previous) << "->" << int(c.latest);
    EXPECT_EQ(answer[0], 0x41);
    clock_.Advance(1000);
  }
}

TEST_F(AnswerCacheTest, SmoothingNeedsTwoThreeByteAnswers) {
  system_.WriteIni("");
  log_.OpenLogFile();
  settings_.DeviceHz = 4;
  settings_.Replay = 2;
  // Each latest answer follows a different one, so smoothing would change it.
  Store(1, 0x0C, {0x41, 0x0C, 0x10});
  Store(1, 0x0C, {0x41, 0x0C, 0x1A, 0xF8});  // four bytes after three
  Store(1, 0x0B, {0x41, 0x0B, 0x1A, 0xF8});
  Store(1, 0x0B, {0x41, 0x0B, 0x21});  // three bytes after four
  Store(1, 0x0D, {0x41, 0x0D, 0x32});  // three bytes, nothing before
  clock_.Advance(100);
  std::vector<uint8_t> answer;
  ASSERT_EQ(Limit(1, 0x0C, answer), RateLimitOutcome::kReplayed);
  EXPECT_EQ(answer, (std::vector<uint8_t>{0x41, 0x0C, 0x1A, 0xF8}));
  ASSERT_EQ(Limit(1, 0x0B, answer), RateLimitOutcome::kReplayed);
  EXPECT_EQ(answer, (std::vector<uint8_t>{0x41, 0x0B, 0x21}));
  ASSERT_EQ(Limit(1, 0x0D, answer), RateLimitOutcome::kReplayed);
  EXPECT_EQ(answer, (std::vector<uint8_t>{0x41, 0x0D, 0x32}));
  const std::string log = Log();
  EXPECT_NE(log.find("-> smoothed replay v=-1\n"), std::string::npos);
  EXPECT_NE(log.find("-> smoothed replay v=33\n"), std::string::npos);
  EXPECT_NE(log.find("-> smoothed replay v=50\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvex::engine
