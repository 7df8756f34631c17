// The transmit queue and its worker, with a stand-in for the vehicle that the test can hold at
// one message: Timeout 0 and above, a full queue, ERR_TIMEOUT's count, clears, and a close
// while a message is in hand. Time is the settable clock's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "interface/transmit_queue.h"
#include "platform/manual_clock.h"
#include "support/fake_system.h"
#include "support/transmit_queue_test_peer.h"

namespace tarvex::interface {
namespace {

using Peer = TransmitQueueTestPeer;
constexpr auto kBound = std::chrono::seconds(10);

// Data[4] of a message is its tag.
PASSTHRU_MSG Tagged(uint8_t tag) {
  PASSTHRU_MSG msg{};
  msg.ProtocolID = 6;
  msg.Data[3] = 0xDF;
  msg.Data[4] = tag;
  msg.DataSize = 5;
  return msg;
}

std::vector<PASSTHRU_MSG> TaggedRun(std::initializer_list<uint8_t> tags) {
  std::vector<PASSTHRU_MSG> out;
  for (uint8_t tag : tags) out.push_back(Tagged(tag));
  return out;
}

// The vehicle's side of the worker's body: notes each message it transmits, and parks on the
// one the test holds, before or after telling the queue that it is on its way.
class Line {
 public:
  void Hold(uint8_t tag, bool beforeSent) {
    std::lock_guard lock(mutex_);
    held_ = tag;
    holdBeforeSent_ = beforeSent;
    released_ = false;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
  }
  bool AwaitParked() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kBound, [&] { return parked_; });
  }
  std::vector<uint8_t> Transmitted() {
    std::lock_guard lock(mutex_);
    return transmitted_;
  }
  std::vector<uint32_t> Sessions() {
    std::lock_guard lock(mutex_);
    return sessions_;
  }

  void Transmit(const PASSTHRU_MSG& message, uint32_t session, TransmitQueue::Receipt& receipt) {
    const uint8_t tag = message.Data[4];
    {
      std::lock_guard lock(mutex_);
      transmitted_.push_back(tag);
      sessions_.push_back(session);
    }
    bool held = false;
    bool beforeSent = false;
    {
      std::lock_guard lock(mutex_);
      held = tag == held_;
      beforeSent = holdBeforeSent_;
    }
    if (held && beforeSent) Park();
    receipt.Sent();
    if (held && !beforeSent) Park();
  }

 private:
  void Park() {
    std::unique_lock lock(mutex_);
    parked_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, kBound, [&] { return released_; });
    parked_ = false;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  uint8_t held_ = 0;
  bool holdBeforeSent_ = false;
  bool parked_ = false;
  bool released_ = false;
  std::vector<uint8_t> transmitted_;
  std::vector<uint32_t> sessions_;
};

// A clock that moves on only once the line is parked: a write that waits for a message behind
// the parked one times out exactly then, with what was sent before it counted.
class ParkedLineClock final : public platform::Clock {
 public:
  explicit ParkedLineClock(Line& line) : line_(line) {}
  uint32_t NowMs() override { return now_; }
  uint64_t NowUs() override { return uint64_t{now_} * 1000; }
  void SleepMs(uint32_t ms) override { now_ += ms; }
  bool WaitFor(std::condition_variable&, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
               const std::function<bool()>& ready) override {
    lock.unlock();
    line_.AwaitParked();
    lock.lock();
    now_ += timeoutMs;
    return ready();
  }

 private:
  Line& line_;
  std::atomic<uint32_t> now_{5000};
};

// Real waits that are counted: a test acts once a write has begun to wait.
class CountedWaitsClock final : public platform::Clock {
 public:
  uint32_t NowMs() override { return clock_.NowMs(); }
  uint64_t NowUs() override { return clock_.NowUs(); }
  void SleepMs(uint32_t ms) override { clock_.SleepMs(ms); }
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
               const std::function<bool()>& ready) override {
    ++waits_;
    return clock_.WaitFor(cv, lock, timeoutMs, ready);
  }
  // Waits (a bounded real time) until `count` waits have begun.
  bool AwaitWaits(int count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waits_ < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

 private:
  platform::ManualClock clock_{1000, /*blocking=*/true};
  std::atomic<int> waits_{0};
};

class TransmitQueueTest : public ::testing::Test {
 protected:
  // A queue of `capacity` on `clock`, its worker started for open 1.
  std::unique_ptr<TransmitQueue> MakeQueue(platform::Clock& clock,
                                           size_t capacity = TransmitQueue::kCapacity) {
    auto queue = std::make_unique<TransmitQueue>(
        clock, log_,
        [this](const PASSTHRU_MSG& message, uint32_t, uint32_t session,
               TransmitQueue::Receipt& receipt) { line_.Transmit(message, session, receipt); },
        capacity);
    EXPECT_TRUE(queue->Open(1));
    return queue;
  }

  static WriteResult Write(TransmitQueue& queue, const std::vector<PASSTHRU_MSG>& messages,
                           uint32_t timeoutMs, uint32_t channel = 2, uint32_t session = 1) {
    return queue.Write(session, channel, messages.data(), static_cast<uint32_t>(messages.size()),
                       timeoutMs);
  }

  platform::ManualClock clock_;
  testing::FakeSystem system_;
  config::TraceLog log_{clock_, system_};
  Line line_;
};

TEST_F(TransmitQueueTest, TimeoutZeroQueuesAndReturnsWhileTheLineIsBusy) {
  auto queue = MakeQueue(clock_);
  line_.Hold(1, /*beforeSent=*/false);
  WriteResult result = Write(*queue, TaggedRun({1}), 0);
  EXPECT_EQ(result.status, WriteStatus::kDone);
  EXPECT_EQ(result.count, 1u);
  ASSERT_TRUE(line_.AwaitParked());

  const uint32_t before = clock_.NowMs();
  result = Write(*queue, TaggedRun({2, 3}), 0);
  EXPECT_EQ(result.status, WriteStatus::kDone);
  EXPECT_EQ(result.count, 2u);
  EXPECT_EQ(clock_.NowMs(), before) << "a write of Timeout 0 waited";
  EXPECT_EQ(Peer::Waiting(*queue), 2u);

  line_.Release();
  ASSERT_TRUE(Peer::AwaitIdle(*queue));
  EXPECT_EQ(line_.Transmitted(), (std::vector<uint8_t>{1, 2, 3}));
}

// With a timeout, the write returns once its messages are on their way, not once answered.
TEST_F(TransmitQueueTest, ATimeoutWaitsUntilSentNotUntilAnswered) {
  platform::ManualClock realWaits(1000, /*blocking=*/true);
  auto queue = MakeQueue(realWaits);
  line_.Hold(3, /*beforeSent=*/false);
  const WriteResult result = Write(*queue, TaggedRun({1, 2, 3}), 60000);
  EXPECT_EQ(result.status, WriteStatus::kDone);
  EXPECT_EQ(result.count, 3u);
  EXPECT_TRUE(line_.AwaitParked()) << "the last message is still in its exchange";
  line_.Release();
  ASSERT_TRUE(Peer::AwaitIdle(*queue));
  EXPECT_EQ(line_.Transmitted(), (std::vector<uint8_t>{1, 2, 3}));
}

// ERR_TIMEOUT's count is what went out; the rest stays queued and goes out later.
TEST_F(TransmitQueueTest, ATimeoutCountsWhatWasSentAndKeepsTheRest) {
  ParkedLineClock clock(line_);
  auto queue = MakeQueue(clock);
  line_.Hold(2, /*beforeSent=*/true);
  const uint32_t start = clock.NowMs();
  const WriteResult result = Write(*queue, TaggedRun({1, 2, 3}), 100);
  EXPECT_EQ(result.status, WriteStatus::kTimeout);
  EXPECT_EQ(result.count, 1u);
  EXPECT_EQ(clock.NowMs() - start, 100u);
  line_.Release();
  ASSERT_TRUE(Peer::AwaitIdle(*queue));
  EXPECT_EQ(line_.Transmitted(), (std::vector<uint8_t>{1, 2, 3}));
}

// Timeout 0 on a full queue queues what fits (ERR_BUFFER_FULL with that count); a timeout waits
// for room no longer than itself; CLEAR_TX_BUFFER drops what waits, not the message in hand.
TEST_F(TransmitQueueTest, AFullQueueTakesWhatFitsAndAClearDropsTheRest) {
  auto queue = MakeQueue(clock_, /*capacity=*/2);
  line_.Hold(1, /*beforeSent=*/true);
  ASSERT_EQ(Write(*queue, TaggedRun({1}), 0).count, 1u);
  ASSERT_TRUE(line_.AwaitParked());

  WriteResult result = Write(*queue, TaggedRun({2, 3, 4}), 0);
  EXPECT_EQ(result.status, WriteStatus::kBufferFull);
  EXPECT_EQ(result.count, 2u);
  result = Write(*queue, TaggedRun({5}), 0);
  EXPECT_EQ(result.status, WriteStatus::kBufferFull);
  EXPECT_EQ(result.count, 0u);
  const uint32_t start = clock_.NowMs();
  result = Write(*queue, TaggedRun({6}), 50);
  EXPECT_EQ(result.status, WriteStatus::kTimeout);
  EXPECT_EQ(result.count, 0u);
  EXPECT_EQ(clock_.NowMs() - start, 50u);

  EXPECT_EQ(queue->Clear(), 2u);
  line_.Release();
  ASSERT_TRUE(Peer::AwaitIdle(*queue));
  EXPECT_EQ(line_.Transmitted(), (std::vector<uint8_t>{1}));
}

TEST_F(TransmitQueueTest, ADisconnectDropsOnlyItsChannelsMessages) {
  auto queue = MakeQueue(clock_);
  line_.Hold(1, /*beforeSent=*/true);
  ASSERT_EQ(Write(*queue, TaggedRun({1}), 0, 2).count, 1u);
  ASSERT_TRUE(line_.AwaitParked());
  ASSERT_EQ(Write(*queue, TaggedRun({2}), 0, 3).count, 1u);
  ASSERT_EQ(Write(*queue, TaggedRun({3}), 0, 2).count, 1u);
  ASSERT_EQ(Write(*queue, TaggedRun({4}), 0, 3).count, 1u);
  EXPECT_EQ(queue->DropChannel(3), 2u);
  line_.Release();
  ASSERT_TRUE(Peer::AwaitIdle(*queue));
  EXPECT_EQ(line_.Transmitted(), (std::vector<uint8_t>{1, 3}));
}

// A close while a message is in its exchange: the waiting messages are dropped, a write
// waiting for them returns, a write after the close is refused, the worker is let go and ends
// on its own, and the next open's worker transmits beside it, in its own session only.
TEST_F(TransmitQueueTest, ACloseInFlightNeitherHangsNorReachesTheNextOpen) {
  platform::ManualClock realWaits(1000, /*blocking=*/true);
  auto queue = MakeQueue(realWaits);
  line_.Hold(1, /*beforeSent=*/false);
  ASSERT_EQ(Write(*queue, TaggedRun({1}), 0).count, 1u);
  ASSERT_TRUE(line_.AwaitParked());

  WriteResult waited;
  std::thread writer([&] { waited = Write(*queue, TaggedRun({2, 3}), 60000); });
  while (Peer::Waiting(*queue) < 2) std::this_thread::yield();
  queue->Shut();
  writer.join();
  EXPECT_EQ(waited.status, WriteStatus::kClosed);
  EXPECT_EQ(waited.count, 0u);
  EXPECT_EQ(Write(*queue, TaggedRun({4}), 0).status, WriteStatus::kClosed);
  EXPECT_FALSE(queue->AwaitWorkerEnded(0)) << "the worker is still in its exchange";

  ASSERT_TRUE(queue->Open(2));
  EXPECT_EQ(Write(*queue, TaggedRun({5}), 0, 2, /*session=*/1).status, WriteStatus::kClosed);
  const WriteResult next = Write(*queue, TaggedRun({6}), 60000, 2, /*session=*/2);
  EXPECT_EQ(next.status, WriteStatus::kDone);
  line_.Release();
  queue->Shut();
  EXPECT_TRUE(queue->AwaitWorkersEnded(10000));
  EXPECT_EQ(line_.Transmitted(), (std::vector<uint8_t>{1, 6}));
  EXPECT_EQ(line_.Sessions(), (std::vector<uint32_t>{1, 2}));
}

// A write waiting for its messages returns as soon as a clear drops them (ERR_TIMEOUT with what
// was sent), and a write waiting for room queues nothing once the device closes.
TEST_F(TransmitQueueTest,
       AWaitingWriteReturnsWhenItsMessagesAreDroppedAndQueuesNothingAfterAClose) {
  CountedWaitsClock clock;
  auto queue = MakeQueue(clock, /*capacity=*/2);
  line_.Hold(1, /*beforeSent=*/false);
  ASSERT_EQ(Write(*queue, TaggedRun({1}), 0).count, 1u);
  ASSERT_TRUE(line_.AwaitParked());

  std::atomic<bool> returned{false};
  WriteResult cleared;
  std::thread writer([&] {
    cleared = Write(*queue, TaggedRun({2, 3}), 60000);
    returned = true;
  });
  ASSERT_TRUE(clock.AwaitWaits(1));
  EXPECT_EQ(queue->Clear(), 2u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(returned) << "the write waited for messages no longer queued";
  if (!returned) queue->Shut();
  writer.join();
  EXPECT_EQ(cleared.status, WriteStatus::kTimeout);
  EXPECT_EQ(cleared.count, 0u);

  ASSERT_EQ(Write(*queue, TaggedRun({4, 5}), 0).count, 2u);
  WriteResult closed;
  std::thread waiter([&] { closed = Write(*queue, TaggedRun({6}), 60000); });
  ASSERT_TRUE(clock.AwaitWaits(2));
  queue->Shut();
  waiter.join();
  EXPECT_EQ(closed.status, WriteStatus::kClosed);
  EXPECT_EQ(Peer::Waiting(*queue), 0u) << "a write queued a message after the close";
  line_.Release();
  EXPECT_TRUE(queue->AwaitWorkersEnded(10000));
  EXPECT_EQ(line_.Transmitted(), (std::vector<uint8_t>{1}));
}

// Writers of both kinds, clears and closes with new opens, all at once (run under the thread
// sanitizer too): every call returns, and every worker ends.
TEST_F(TransmitQueueTest, WritersRacingClearsAndClosesAllReturn) {
  platform::ManualClock realWaits(1000, /*blocking=*/true);
  auto queue = MakeQueue(realWaits, /*capacity=*/8);
  std::atomic<uint32_t> session{1};
  std::atomic<bool> running{true};
  constexpr uint32_t kTimeouts[] = {0, 20, 60000};
  std::atomic<uint64_t> writes[std::size(kTimeouts)] = {};
  std::vector<std::thread> threads;
  for (size_t w = 0; w < std::size(kTimeouts); ++w) {
    threads.emplace_back([&, w] {
      const auto messages = TaggedRun({7, 8, 9});
      while (running) {
        const WriteResult result = Write(*queue, messages, kTimeouts[w], 2, session);
        EXPECT_LE(result.count, 3u);
        ++writes[w];
      }
    });
  }
  threads.emplace_back([&] {
    while (running) queue->Clear();
  });
  for (uint32_t next = 2; next <= 30; ++next) {
    // Every writer returns from a write during each open before it closes: waited for, not a
    // number of yields, which a busy machine stretches to seconds each.
    uint64_t before[std::size(kTimeouts)];
    for (size_t w = 0; w < std::size(kTimeouts); ++w) before[w] = writes[w];
    const auto bound = std::chrono::steady_clock::now() + kBound;
    for (size_t w = 0; w < std::size(kTimeouts); ++w) {
      while (writes[w] == before[w] && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    queue->Shut();
    queue->AwaitWorkerEnded(10000);
    session = next;
    ASSERT_TRUE(queue->Open(next));
  }
  running = false;
  queue->Shut();
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(queue->AwaitWorkersEnded(10000));
}

}  // namespace
}  // namespace tarvex::interface
