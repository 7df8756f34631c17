// The records the queues hold and the fixed capacity of the queues.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <utility>

#include "engine/queued_msg.h"
#include "interface/queue_caps.h"

namespace tarvex::interface {
namespace {

using engine::QueuedMsg;

PASSTHRU_MSG MsgWithBytes(uint32_t count) {
  PASSTHRU_MSG msg{};
  msg.DataSize = count;
  for (uint32_t i = 0; i < count; ++i) msg.Data[i] = static_cast<uint8_t>(i + 1);
  return msg;
}

// Both sides of the inline size: a moved-from record holds no bytes, whatever it held before,
// and reading it writes zeros only.
TEST(QueuedMsgTest, MovedFromRecordIsEmptyAndSafeToRead) {
  for (const uint32_t count : {7u, 24u, 25u, 200u}) {
    SCOPED_TRACE(count);
    QueuedMsg source(MsgWithBytes(count));
    QueuedMsg moved(std::move(source));
    QueuedMsg assigned;
    assigned = std::move(moved);

    EXPECT_EQ(assigned.StoredBytes(), count);
    EXPECT_EQ(assigned.Data(count - 1), static_cast<uint8_t>(count));
    for (const QueuedMsg* empty : {&source, &moved}) {
      EXPECT_EQ(empty->StoredBytes(), 0u);
      EXPECT_EQ(empty->HeapBytes(), 0u);
      EXPECT_EQ(empty->Data(count - 1), 0);
      PASSTHRU_MSG out;
      std::memset(&out, 0xAA, sizeof out);
      empty->CopyTo(out);
      EXPECT_EQ(out.Data[0], 0);
      EXPECT_EQ(out.Data[sizeof out.Data - 1], 0);
    }
    // A moved-from record takes a new value as usual.
    source = assigned;
    EXPECT_EQ(source.StoredBytes(), count);
  }
}

TEST(PushCappedTest, DropsTheOldestAndReportsOnceAnEpisode) {
  std::deque<int> queue;
  bool overflowing = false;
  constexpr size_t kCapacity = 4;
  for (int v = 1; v <= 4; ++v) EXPECT_FALSE(PushCapped(queue, v, kCapacity, overflowing));

  EXPECT_TRUE(PushCapped(queue, 5, kCapacity, overflowing)) << "the first drop starts an episode";
  EXPECT_FALSE(PushCapped(queue, 6, kCapacity, overflowing)) << "the same episode";
  EXPECT_EQ(queue, (std::deque<int>{3, 4, 5, 6}));

  // Read down to three (more than half full): still the same episode.
  queue.pop_front();
  EXPECT_FALSE(PushCapped(queue, 7, kCapacity, overflowing));
  EXPECT_FALSE(PushCapped(queue, 8, kCapacity, overflowing));
  EXPECT_EQ(queue, (std::deque<int>{5, 6, 7, 8}));

  // Read down to half: the episode is over, and the next overflow is a new one.
  queue.pop_front();
  queue.pop_front();
  EXPECT_FALSE(PushCapped(queue, 9, kCapacity, overflowing));
  EXPECT_FALSE(PushCapped(queue, 10, kCapacity, overflowing));
  EXPECT_TRUE(PushCapped(queue, 11, kCapacity, overflowing));
  EXPECT_EQ(queue, (std::deque<int>{8, 9, 10, 11}));
}

}  // namespace
}  // namespace tarvex::interface
