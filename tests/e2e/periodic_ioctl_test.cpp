// Periodic messages and the I/O controls, through the J2534 functions.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "support/library_test_peer.h"
#include "support/periodic_list_test_peer.h"

namespace tarvex::testing {
namespace {

class PeriodicTest : public LibraryTest {
 protected:
  void SetUp() override {
    Open();
    channel_ = Connect();
  }
  void TearDown() override { clock_.SetBlocking(false); }

  // Waits (bounded, real time) until `count` messages are queued, then takes them.
  std::vector<PASSTHRU_MSG> TakeQueued(size_t count) {
    for (int i = 0; i < 2000; ++i) {
      if (RxQueued() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ReadAll(channel_);
  }

  // Waits (bounded, real time) until `done` holds.
  static bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  // Moves the blocking clock on and waits until the one sleeping thread has woken and begun its
  // next sleep: it has acted on the new time.
  void AdvanceAndAwaitNextSleep(uint32_t ms) {
    const uint64_t before = clock_.SleptMs();
    clock_.Advance(ms);
    ASSERT_TRUE(Eventually([&] { return clock_.SleptMs() != before; }));
    ASSERT_TRUE(clock_.WaitForSleepers(1));
  }

  int WorkersRunning() {
    return interface::PeriodicListTestPeer::WorkersRunning(LibraryTestPeer::Periodics(*lib_));
  }

  uint32_t channel_ = 0;
};

TEST_F(PeriodicTest, AbsoluteScheduleWithoutSkippedDueTimes) {
  // A sleeping worker waits until the test moves the time on.
  clock_.SetBlocking(true);
  const PASSTHRU_MSG request = Mode1(0x00);
  uint32_t id = 0;
  const uint32_t start = clock_.NowMs();
  ASSERT_EQ(lib_->PassThruStartPeriodicMsg(channel_, &request, &id, 100), TARVEX_OK);
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_TRUE(ReadAll(channel_).empty()) << "the first request comes one interval after the start";

  clock_.Advance(100);
  auto msgs = TakeQueued(2);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].Timestamp, start + 100);

  // Late by 250 ms: the due times 200 and 300 are both served, at once, in order.
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  clock_.Advance(250);
  msgs = TakeQueued(4);
  EXPECT_EQ(msgs.size(), 4u);
  ASSERT_TRUE(clock_.WaitForSleepers(1));
  EXPECT_TRUE(ReadAll(channel_).empty());
  clock_.Advance(50);  // due time 400
  EXPECT_EQ(TakeQueued(2).size(), 2u);

  // Let the sleeping worker run free, so that the stop need not wait out its interval.
  clock_.SetBlocking(false);
  EXPECT_EQ(lib_->PassThruStopPeriodicMsg(channel_, id), TARVEX_OK);
  EXPECT_NE(Log().find("[periodic] started id=1 interval=100 ms\n"), std::string::npos);
}

// Intervals of 2^31 ms and more keep their schedule, across the wrap of the tick count too:
// nothing until the interval has passed, then one request. The sleeping worker of such an
// interval still ends soon after its stop.
TEST_F(PeriodicTest, LongIntervalsKeepTheirSchedule) {
  const PASSTHRU_MSG request = Mode1(0x00);
  for (const uint32_t interval : {0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(interval);
    clock_.SetBlocking(true);
    uint32_t id = 0;
    ASSERT_EQ(lib_->PassThruStartPeriodicMsg(channel_, &request, &id, interval), TARVEX_OK);
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    AdvanceAndAwaitNextSleep(1000);
    EXPECT_TRUE(ReadAll(channel_).empty());

    // The rest of the interval but one millisecond, in steps the clock can tell apart.
    for (uint32_t left = interval - 1000 - 1; left > 0;) {
      const uint32_t step = std::min(left, 0x7FFFFFFFu);
      AdvanceAndAwaitNextSleep(step);
      left -= step;
    }
    EXPECT_TRUE(ReadAll(channel_).empty());
    AdvanceAndAwaitNextSleep(1);
    EXPECT_EQ(ReadAll(channel_).size(), 2u);

    clock_.SetBlocking(false);  // the sleep in progress ends now, not when the test moves on
    EXPECT_EQ(lib_->PassThruStopPeriodicMsg(channel_, id), TARVEX_OK);
    EXPECT_EQ(WorkersRunning(), 0);
  }
}

// A start while CLEAR_PERIODIC_MSGS or PassThruClose waits for a busy worker: the clear stops it
// as well (as if it had come just before), the close refuses it. Either way it never runs, and
// every worker has ended when they return.
TEST_F(PeriodicTest, StartWhileEveryEntryIsBeingStopped) {
  clock_.SetBlocking(true);
  vehicle_->SetAnswerDelayMs(500);
  for (const bool closing : {false, true}) {
    SCOPED_TRACE(closing);
    // A worker inside a live query, waiting for the device's late answer.
    const PASSTHRU_MSG live = Mode1(0x0D);
    uint32_t busy = 0;
    ASSERT_EQ(lib_->PassThruStartPeriodicMsg(channel_, &live, &busy, 100), TARVEX_OK);
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    AdvanceAndAwaitNextSleep(100);

    std::thread stopping([&] {
      if (closing) {
        EXPECT_EQ(lib_->PassThruClose(1), TARVEX_OK);
      } else {
        EXPECT_EQ(lib_->PassThruIoctl(channel_, TARVEX_IOCTL_CLEAR_PERIODIC_MSGS, nullptr, nullptr),
                  TARVEX_OK);
      }
    });
    ASSERT_TRUE(Eventually([&] {
      return interface::PeriodicListTestPeer::ClearUnderWay(LibraryTestPeer::Periodics(*lib_));
    }));
    const PASSTHRU_MSG builtIn = Mode1(0x00);
    uint32_t late = 0;
    EXPECT_EQ(lib_->PassThruStartPeriodicMsg(channel_, &builtIn, &late, 10),
              closing ? TARVEX_NOT_OPEN : TARVEX_OK);
    clock_.Advance(500);  // the answer comes, and the busy worker ends after its request
    stopping.join();

    EXPECT_EQ(WorkersRunning(), 0);
    EXPECT_TRUE(interface::PeriodicListTestPeer::Empty(LibraryTestPeer::Periodics(*lib_)));
    if (!closing) {
      EXPECT_EQ(lib_->PassThruStopPeriodicMsg(channel_, late), TARVEX_NO_PERIODIC);
      EXPECT_NE(
          Log().find("[periodic] id=" + std::to_string(late) + " stopped by the clear under way\n"),
          std::string::npos);
    }
  }
}

TEST_F(PeriodicTest, IdsAndStops) {
  const PASSTHRU_MSG request = Mode1(0x20);
  const uint32_t other = Connect();
  uint32_t id = 0;
  EXPECT_EQ(lib_->PassThruStartPeriodicMsg(channel_, &request, &id, 0), TARVEX_TIMEOUT);
  EXPECT_EQ(lib_->PassThruStartPeriodicMsg(channel_, &request, &id, 1000), TARVEX_OK);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(lib_->PassThruStartPeriodicMsg(other, &request, &id, 1000), TARVEX_OK);
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(lib_->PassThruStopPeriodicMsg(channel_, 9), TARVEX_NO_PERIODIC);
  // A periodic message started on one channel is stopped through another.
  EXPECT_EQ(lib_->PassThruStopPeriodicMsg(other, 1), TARVEX_OK);
  EXPECT_EQ(lib_->PassThruStopPeriodicMsg(other, 1), TARVEX_NO_PERIODIC);
  EXPECT_EQ(lib_->PassThruStartPeriodicMsg(channel_, &request, &id, 1000), TARVEX_OK);
  EXPECT_EQ(id, 3u);

  // Disconnecting the starting channel does not stop it (the clock here runs as fast as the
  // workers sleep, so they keep queueing).
  ASSERT_EQ(lib_->PassThruDisconnect(other), TARVEX_OK);
  lib_->PassThruIoctl(channel_, TARVEX_IOCTL_CLEAR_RX_BUFFER, nullptr, nullptr);
  EXPECT_GE(TakeQueued(4).size(), 4u);

  EXPECT_EQ(lib_->PassThruIoctl(channel_, TARVEX_IOCTL_CLEAR_PERIODIC_MSGS, nullptr, nullptr),
            TARVEX_OK);
  EXPECT_TRUE(interface::PeriodicListTestPeer::Empty(LibraryTestPeer::Periodics(*lib_)));
  EXPECT_EQ(lib_->PassThruStopPeriodicMsg(channel_, 3), TARVEX_NO_PERIODIC);
  EXPECT_EQ(lib_->PassThruStartPeriodicMsg(channel_, &request, &id, 1000), TARVEX_OK);
  EXPECT_EQ(id, 4u);
}

class IoctlTest : public LibraryTest {
 protected:
  void SetUp() override { Open(); }
};

TEST_F(IoctlTest, ChannelRule) {
  uint32_t volts = 0;
  EXPECT_EQ(lib_->PassThruIoctl(1, TARVEX_IOCTL_READ_VBATT, nullptr, &volts), TARVEX_OK);
  EXPECT_EQ(volts, 12000u);
  EXPECT_EQ(lib_->PassThruIoctl(9, TARVEX_IOCTL_CLEAR_TX_BUFFER, nullptr, nullptr), TARVEX_OK)
      << "any channel while none is connected";
  Connect();
  Connect();
  const size_t before = Log().size();
  EXPECT_EQ(lib_->PassThruIoctl(7, TARVEX_IOCTL_READ_VBATT, nullptr, &volts), TARVEX_BAD_ARGUMENT);
  EXPECT_EQ(Log().size(), before) << "no log line";
  EXPECT_EQ(lib_->PassThruIoctl(1, 1, nullptr, nullptr), TARVEX_BAD_IOCTL);
  EXPECT_EQ(lib_->PassThruIoctl(3, 2, nullptr, nullptr), TARVEX_BAD_IOCTL);
  EXPECT_EQ(lib_->PassThruIoctl(2, 0, nullptr, nullptr), TARVEX_BAD_IOCTL);
  EXPECT_EQ(lib_->PassThruIoctl(2, 11, nullptr, nullptr), TARVEX_BAD_IOCTL);
  const std::string log = Log();
  EXPECT_NE(log.find("[ioctl] channel=1 ioctl=0x1 -> 0x1a\n"), std::string::npos);
  EXPECT_NE(log.find("[ioctl] channel=3 ioctl=0x2 -> 0x1a\n"), std::string::npos);
  EXPECT_NE(log.find("[ioctl] channel=1 ioctl=0x3 -> 0x00\n"), std::string::npos);
}

TEST_F(IoctlTest, ReleaseRefreshesHeldFramesFromTheCache) {
  const uint32_t channel = Connect();
  ASSERT_EQ(Write(channel, Mode1(0x0C)), TARVEX_OK);  // 41 0C 1A F8, three companions held
  ASSERT_EQ(Write(channel, Mode1(0x0D)), TARVEX_OK);  // 41 0D 32
  ReadAll(channel);
  clock_.Advance(15001);  // the live answers are now too old to refresh anything
  const uint8_t fresh[3] = {0x41, 0x0C, 0x10};
  LibraryTestPeer::Cache(*lib_).StoreAnswer(1, 0x0C, fresh, 3);

  ASSERT_EQ(lib_->PassThruIoctl(channel, TARVEX_IOCTL_READ_VBATT, nullptr, nullptr), TARVEX_OK);
  const auto released = ReadAll(channel);
  ASSERT_EQ(released.size(), 6u);
  for (int k = 0; k < 3; ++k) {
    // Refreshed: the shorter answer replaces the payload; the byte after it stays.
    EXPECT_EQ(released[k].DataSize, 7u);
    EXPECT_EQ(released[k].ExtraDataIndex, 7u);
    EXPECT_EQ(released[k].Data[6], 0x10);
    EXPECT_EQ(released[k].Data[7], 0xF8);
    // Not refreshed: no fresh answer for 0x0D.
    EXPECT_EQ(released[3 + k].DataSize, 7u);
    EXPECT_EQ(released[3 + k].Data[6], 0x32);
  }
  EXPECT_EQ(HoldQueued(), 0u);
}

// An application that never issues READ_VBATT, or never reads, holds bounded memory: the queues
// keep their newest entries up to their capacities, with one log line per overflow.
TEST_F(IoctlTest, QueuesKeepTheirNewestEntriesUpToTheirCapacities) {
  const uint32_t channel = Connect();
  const size_t requests = interface::kHoldQueueCapacity / 3 + 100;  // three frames held each
  for (size_t i = 0; i < requests; ++i) ASSERT_EQ(Write(channel, Mode1(0x00)), TARVEX_OK);
  EXPECT_EQ(HoldQueued(), interface::kHoldQueueCapacity);
  EXPECT_EQ(RxQueued(), 2 * requests);

  // The release overflows RxQueue: what was queued before goes, the released frames stay.
  ASSERT_EQ(ReadVbatt(channel), TARVEX_OK);
  ASSERT_EQ(RxQueued(), interface::kRxQueueCapacity);
  interface::ReceiveQueuesTestPeer::ForEachRx(Queues(), [](const engine::QueuedMsg& msg) {
    ASSERT_EQ(msg.RxStatus, 0u);
    ASSERT_NE(msg.Data(3), 0xE8) << "only companion frames";
  });

  const std::string log = Log();
  const auto count = [&](const std::string& line) {
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("[exec] HoldQueue full (16384 frames): the oldest are dropped until "
                  "READ_VBATT\n"),
            1u);
  EXPECT_EQ(count("[exec] RxQueue full (16384 messages): the oldest are dropped until the "
                  "application reads\n"),
            1u);
}

TEST_F(IoctlTest, FiltersAtReleaseAndClearRxKeepsHeldFrames) {
  const uint32_t channel = Connect();
  ASSERT_EQ(Write(channel, Mode1(0x00)), TARVEX_OK);
  EXPECT_EQ(lib_->PassThruIoctl(channel, TARVEX_IOCTL_CLEAR_RX_BUFFER, nullptr, nullptr),
            TARVEX_RX_CLEARED);
  EXPECT_TRUE(ReadAll(channel).empty());
  EXPECT_FALSE(Queues().RxEvent().IsSet());

  // A PASS filter set after the frames were held drops those it does not match.
  ASSERT_EQ(AddFilter(channel, TARVEX_PASS_FILTER, 0xFFFFFFFF, 0x000007EE), TARVEX_OK);
  ASSERT_EQ(lib_->PassThruIoctl(channel, TARVEX_IOCTL_READ_VBATT, nullptr, nullptr), TARVEX_OK);
  const auto released = ReadAll(channel);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].Data[3], 0xEE);
  EXPECT_EQ(HoldQueued(), 0u);
}

}  // namespace
}  // namespace tarvex::testing
