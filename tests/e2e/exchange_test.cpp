// Channels, reading and writing, request decoding, response identifiers, built-in replies,
// companion frames and filters, through the J2534 functions.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "e2e/e2e_fixture.h"
#include "support/library_test_peer.h"

namespace tarvex::testing {
namespace {

class ExchangeTest : public LibraryTest {
 protected:
  void SetUp() override {
    Open();
    channel_ = Connect();
  }
  uint32_t channel_ = 0;
};

TEST_F(ExchangeTest, TheRoadOfOneRequest) {
  const uint32_t before = clock_.NowMs();
  ASSERT_EQ(Write(channel_, Mode1(0x0D)), TARVEX_OK);
  const auto msgs = ReadAll(channel_);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].RxStatus, 0x09u);
  EXPECT_EQ(DataOf(msgs[0]), (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xDF}));
  EXPECT_EQ(msgs[1].RxStatus, 0u);
  EXPECT_EQ(DataOf(msgs[1]), (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xE8, 0x41, 0x0D, 0x32}));
  EXPECT_EQ(msgs[1].ExtraDataIndex, 7u);
  EXPECT_EQ(msgs[1].ProtocolID, TARVEX_PROTOCOL_ISO15765);
  EXPECT_EQ(msgs[1].Timestamp, before);
  EXPECT_GE(msgs[0].Timestamp, msgs[1].Timestamp);
  const std::string log = Log();
  EXPECT_NE(log.find("[exec] req mode=0x01 pid=0x0D -> cmd '010D'\n"), std::string::npos);
  EXPECT_NE(log.find("[exec] queue resp reqCan=0x000007DF respCan=0x000007E8 DataSize=7 "
                     "Data[0..7]=[00 00 07 E8 41 0D 32 00]\n"),
            std::string::npos);
  EXPECT_NE(log.find("[write] done (1 frames)\n"), std::string::npos);
}

TEST_F(ExchangeTest, ChannelsAndFirstChannel) {
  const uint32_t three = Connect();
  const uint32_t four = Connect();
  EXPECT_EQ(channel_, 2u);
  EXPECT_EQ(three, 3u);
  EXPECT_EQ(four, 4u);
  uint32_t unused = 0;
  EXPECT_EQ(lib_->PassThruConnect(1, 3, 0, 0, &unused), TARVEX_BAD_PROTOCOL);
  EXPECT_EQ(lib_->PassThruConnect(1, 6, 0, 0, nullptr), TARVEX_BAD_ARGUMENT);

  // A message written on one channel is read on another.
  ASSERT_EQ(Write(three, Mode1(0x00)), TARVEX_OK);
  EXPECT_EQ(ReadAll(four).size(), 2u);

  EXPECT_EQ(lib_->PassThruDisconnect(2), TARVEX_OK);
  EXPECT_EQ(AddFilter(2, TARVEX_PASS_FILTER, 0, 0), TARVEX_OK) << "first channel stays";
  EXPECT_EQ(AddFilter(3, TARVEX_PASS_FILTER, 0, 0), TARVEX_BAD_ARGUMENT);
  EXPECT_EQ(lib_->PassThruDisconnect(2), TARVEX_BAD_ARGUMENT);
  EXPECT_EQ(lib_->PassThruDisconnect(3), TARVEX_OK);
  EXPECT_EQ(lib_->PassThruDisconnect(4), TARVEX_OK);
  const uint32_t five = Connect();
  EXPECT_EQ(five, 5u);
  EXPECT_EQ(AddFilter(5, TARVEX_PASS_FILTER, 0, 0), TARVEX_OK);
}

TEST_F(ExchangeTest, ReadCounts) {
  PASSTHRU_MSG out[5];
  uint32_t n = 0;
  const size_t logBefore = Log().size();
  EXPECT_EQ(lib_->PassThruReadMsgs(channel_, out, &n, 1000), TARVEX_OK);
  EXPECT_EQ(Log().size(), logBefore) << "no log line for a count of 0";

  n = 5;
  EXPECT_EQ(lib_->PassThruReadMsgs(channel_, out, &n, 0), TARVEX_TIMEOUT);
  EXPECT_EQ(n, 0u);

  ASSERT_EQ(Write(channel_, Mode1(0x00)), TARVEX_OK);
  n = 5;
  EXPECT_EQ(lib_->PassThruReadMsgs(channel_, out, &n, 60000), TARVEX_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_FALSE(Queues().RxEvent().IsSet());

  ASSERT_EQ(Write(channel_, Mode1(0x00)), TARVEX_OK);
  EXPECT_TRUE(Queues().RxEvent().IsSet());
  n = 1;
  EXPECT_EQ(lib_->PassThruReadMsgs(channel_, out, &n, 0), TARVEX_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(out[0].RxStatus, 0x09u);

  // An empty queue with a timeout waits (and polls the device) until the timeout has passed.
  n = 5;
  EXPECT_EQ(lib_->PassThruReadMsgs(channel_, out, &n, 0), TARVEX_OK);
  const uint32_t start = clock_.NowMs();
  n = 5;
  EXPECT_EQ(lib_->PassThruReadMsgs(channel_, out, &n, 200), TARVEX_TIMEOUT);
  EXPECT_GE(clock_.NowMs() - start, 200u);
  EXPECT_NE(Log().find("[read] rc=0x10 got=0 (wanted=5, totQueued=0)\n"), std::string::npos);
}

// A read that gets nothing returns at its timeout, not a wait or a poll later, also while another
// thread's transaction holds the device: the reader then waits on rxEvent, never for the lock.
TEST_F(ExchangeTest, ReadReturnsAtItsTimeout) {
  for (const bool deviceBusy : {false, true}) {
    SCOPED_TRACE(deviceBusy);
    // The transaction lets the device go when told, or after a real-time bound, so a reader that
    // queues for the lock fails instead of hanging.
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool finish = false;
    std::atomic<bool> letGo{false};
    std::thread transaction;
    if (deviceBusy) {
      transaction = std::thread([&] {
        auto io = LibraryTestPeer::Link(*lib_).LockDeviceForCommand();
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return finish; });
        letGo = true;
      });
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return holding; });
    }
    for (const uint32_t timeout : {1u, 19u, 20u, 21u, 70u, 100u, 500u}) {
      PASSTHRU_MSG out[4];
      uint32_t n = 4;
      const uint32_t start = clock_.NowMs();
      EXPECT_EQ(lib_->PassThruReadMsgs(channel_, out, &n, timeout), TARVEX_TIMEOUT);
      EXPECT_EQ(clock_.NowMs() - start, timeout);
      EXPECT_FALSE(letGo) << "the read waited for the device";
    }
    if (transaction.joinable()) {
      {
        std::lock_guard lock(mutex);
        finish = true;
      }
      changed.notify_all();
      transaction.join();
    }
  }
}

TEST_F(ExchangeTest, DecodingAndResponseIdentifiers) {
  const struct {
    PASSTHRU_MSG request;
    bool answered;
    uint32_t respCan;
  } cases[] = {
      {CanMsg(0x7DF, {0x02, 0x01, 0x00}), true, 0x7E8},
      {CanMsg(0x0DF, {0x01, 0x00}), true, 0x7E8},
      {CanMsg(0x6DF, {0x02, 0x01, 0x00}), true, 0x7E8},
      {CanMsg(0x7E0, {0x02, 0x01, 0x00}), true, 0x7E8},
      {CanMsg(0x7E7, {0x02, 0x01, 0x00}), true, 0x7EF},
      {CanMsg(0x7E8, {0x02, 0x01, 0x00}), true, 0x7E0},
      {CanMsg(0x000, {0x02, 0x01, 0x00}), true, 0x008},
      {CanMsg(0x18DB33F1, {0x02, 0x01, 0x00}), true, 0x18DAF110},
      {CanMsg(0x18DA28F1, {0x02, 0x01, 0x00}), true, 0x18DAF128},
      {CanMsg(0x800, {0x02, 0x01, 0x00}), true, 0x008},
      {CanMsg(0x7DF, {}), false, 0},
      {CanMsg(0x7DF, {0x01}), false, 0},
      {CanMsg(0x7DF, {0x02, 0x01}), false, 0},
      {CanMsg(0x7DF, {0x00, 0x01}), false, 0},
      {CanMsg(0x7DF, {0x08, 0x01}), false, 0},
      {CanMsg(0x7DF, {0x0A, 0x01}), false, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Write(channel_, c.request), TARVEX_OK);
    const auto msgs = ReadAll(channel_);
    if (!c.answered) {
      EXPECT_TRUE(msgs.empty());
      continue;
    }
    ASSERT_EQ(msgs.size(), 2u);
    const uint32_t id = static_cast<uint32_t>(msgs[1].Data[0]) << 24 | msgs[1].Data[1] << 16 |
                        msgs[1].Data[2] << 8 | msgs[1].Data[3];
    EXPECT_EQ(id, c.respCan);
  }
  EXPECT_NE(Log().find("[exec] cannot extract mode/pid from request (size=6)\n"),
            std::string::npos);
}

TEST_F(ExchangeTest, BuiltInReplyAndCompanions) {
  ASSERT_EQ(Write(channel_, Mode1(0x00)), TARVEX_OK);
  const auto msgs = ReadAll(channel_);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(DataOf(msgs[1]),
            (std::vector<uint8_t>{0, 0, 0x07, 0xE8, 0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13}));
  EXPECT_NE(Log().find("[exec] bitmap pid=0x00 -> golden 6-byte reply\n"), std::string::npos);

  const uint32_t held = clock_.NowMs();
  uint32_t volts = 0;
  ASSERT_EQ(ReadVbatt(channel_, &volts), TARVEX_OK);
  EXPECT_EQ(volts, 12000u);
  const auto companions = ReadAll(channel_);
  ASSERT_EQ(companions.size(), 3u);
  const std::vector<std::vector<uint8_t>> expected = {
      {0, 0, 0x07, 0xEA, 0x41, 0x00, 0x98, 0x1A, 0x80, 0x03},
      {0, 0, 0x07, 0xEE, 0x41, 0x00, 0x98, 0x1A, 0x80, 0x03},
      {0, 0, 0x07, 0xED, 0x41, 0x00, 0x98, 0x18, 0x80, 0x13},
  };
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(DataOf(companions[k]), expected[k]);
    EXPECT_EQ(companions[k].Timestamp, held + 1 + k);
    EXPECT_EQ(companions[k].ExtraDataIndex, 10u);
  }

  // Live engine- and vehicle-speed answers are copied into their companions; other PIDs and
  // modes have none.
  ASSERT_EQ(Write(channel_, Mode1(0x0D, 0x18DB33F1)), TARVEX_OK);
  ASSERT_EQ(Write(channel_, Mode1(0x05)), TARVEX_OK);
  ASSERT_EQ(Write(channel_, CanMsg(0x7DF, {0x02, 0x02, 0x00})), TARVEX_OK);
  EXPECT_NE(Log().find("[exec] companion(hold) can=0x18DAF112 data=[41 0D 32 00 00 00]\n"),
            std::string::npos);
  ReadAll(channel_);
  ASSERT_EQ(ReadVbatt(channel_), TARVEX_OK);
  const auto copies = ReadAll(channel_);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(DataOf(copies[0]), (std::vector<uint8_t>{0x18, 0xDA, 0xF1, 0x12, 0x41, 0x0D, 0x32}));
  EXPECT_EQ(DataOf(copies[1]), (std::vector<uint8_t>{0x18, 0xDA, 0xF1, 0x16, 0x41, 0x0D, 0x32}));
  EXPECT_EQ(DataOf(copies[2]), (std::vector<uint8_t>{0x18, 0xDA, 0xF1, 0x15, 0x41, 0x0D, 0x32}));
}

TEST_F(ExchangeTest, ModeNineHasAFirstFrameIndication) {
  ASSERT_EQ(Write(channel_, CanMsg(0x7DF, {0x02, 0x09, 0x02})), TARVEX_OK);
  const auto msgs = ReadAll(channel_);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].RxStatus, 0x09u);
  EXPECT_EQ(msgs[1].RxStatus, 0x02u);
  EXPECT_EQ(DataOf(msgs[1]), (std::vector<uint8_t>{0, 0, 0x07, 0xE8}));
  EXPECT_EQ(msgs[2].DataSize, 4u + 3u + 17u);
  EXPECT_EQ(msgs[2].Data[4], 0x49);
  EXPECT_EQ(msgs[2].Data[5], 0x02);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(msgs[2].Data + 7), 17), "TVXSM00A0RN003965");
}

TEST_F(ExchangeTest, Filters) {
  uint32_t passId = 0;
  ASSERT_EQ(AddFilter(channel_, TARVEX_PASS_FILTER, 0x0000FFFF, 0x000007E8, &passId), TARVEX_OK);
  ASSERT_EQ(Write(channel_, Mode1(0x00)), TARVEX_OK);         // 7E8: passes
  ASSERT_EQ(Write(channel_, Mode1(0x00, 0x7E1)), TARVEX_OK);  // 7E9: refused
  auto msgs = ReadAll(channel_);
  ASSERT_EQ(msgs.size(), 3u) << "two transmit indications and one response";
  EXPECT_EQ(msgs[1].Data[3], 0xE8);
  EXPECT_EQ(msgs[2].RxStatus, 0x09u);
  std::string log = Log();
  EXPECT_NE(log.find("[filter] id=0x000007E8 accepted by filter id=1 type=1\n"), std::string::npos);
  EXPECT_NE(log.find("[filter] id=0x000007E9 no-match vs filter id=1 type=1 (mask=0x0000FFFF "
                     "pattern=0x000007E8)\n"),
            std::string::npos);

  // A BLOCK filter wins over a PASS filter, whatever the order; the transmit indication of a
  // blocked request's own identifier is still queued.
  uint32_t blockId = 0;
  ASSERT_EQ(AddFilter(channel_, TARVEX_BLOCK_FILTER, 0xFFFFFFFF, 0x000007E8, &blockId), TARVEX_OK);
  ASSERT_EQ(AddFilter(channel_, TARVEX_BLOCK_FILTER, 0xFFFFFFFF, 0x000007DF), TARVEX_OK);
  ASSERT_EQ(Write(channel_, Mode1(0x00)), TARVEX_OK);
  msgs = ReadAll(channel_);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].RxStatus, 0x09u);
  log = Log();
  const size_t accepted = log.rfind("[filter] id=0x000007E8 accepted by filter id=1 type=1\n");
  const size_t blocked = log.rfind("[filter] id=0x000007E8 BLOCKED by filter id=2\n");
  ASSERT_NE(blocked, std::string::npos);
  EXPECT_LT(accepted, blocked);

  EXPECT_EQ(lib_->PassThruStopMsgFilter(channel_, blockId), TARVEX_OK);
  EXPECT_EQ(lib_->PassThruStopMsgFilter(channel_, blockId), TARVEX_NO_FILTER);
  EXPECT_EQ(lib_->PassThruStopMsgFilter(channel_, passId), TARVEX_OK);

  // Only BLOCK filters: everything refused, and a message that matches none writes no line.
  const size_t before = Log().size();
  ASSERT_EQ(Write(channel_, Mode1(0x00, 0x7E0)), TARVEX_OK);
  EXPECT_EQ(ReadAll(channel_).size(), 1u);
  EXPECT_EQ(Log().find("[filter]", before), std::string::npos);

  // A flow-control filter without a flow-control message acts as a PASS filter; a zero mask
  // matches everything; after CLEAR_MSG_FILTERS everything passes and ids continue.
  ASSERT_EQ(lib_->PassThruIoctl(channel_, TARVEX_IOCTL_CLEAR_MSG_FILTERS, nullptr, nullptr),
            TARVEX_OK);
  uint32_t flowId = 0;
  ASSERT_EQ(AddFilter(channel_, TARVEX_FLOW_CONTROL_FILTER, 0, 0, &flowId), TARVEX_OK);
  EXPECT_EQ(flowId, 4u);
  ASSERT_EQ(Write(channel_, Mode1(0x00, 0x7E3)), TARVEX_OK);
  EXPECT_EQ(ReadAll(channel_).size(), 2u);
}

TEST_F(ExchangeTest, CompanionsPassTheFiltersWhenHeld) {
  ReadVbatt(channel_);  // nothing held yet
  ASSERT_EQ(AddFilter(channel_, TARVEX_PASS_FILTER, 0xFFFFFFF0, 0x000007E0), TARVEX_OK);
  ASSERT_EQ(AddFilter(channel_, TARVEX_BLOCK_FILTER, 0xFFFFFFFF, 0x000007EE), TARVEX_OK);
  ASSERT_EQ(Write(channel_, Mode1(0x00)), TARVEX_OK);
  ReadAll(channel_);
  ASSERT_EQ(ReadVbatt(channel_), TARVEX_OK);
  const auto held = ReadAll(channel_);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].Data[3], 0xEA);
  EXPECT_EQ(held[1].Data[3], 0xED);
  EXPECT_NE(Log().find("[exec] companion(hold) can=0x000007EE data=[41 00 98 1A 80 03]\n"),
            std::string::npos);
}

TEST_F(ExchangeTest, DeviceLost) {
  ASSERT_EQ(Write(channel_, Mode1(0x00)), TARVEX_OK);
  vehicle_->SetUnplugged(true);
  PASSTHRU_MSG out[4];
  uint32_t n = 4;
  // The queued records are delivered; the poll that follows finds the device gone.
  EXPECT_EQ(lib_->PassThruReadMsgs(channel_, out, &n, 0), TARVEX_OK);
  n = 4;
  EXPECT_EQ(lib_->PassThruReadMsgs(channel_, out, &n, 100), TARVEX_TIMEOUT);
  EXPECT_TRUE(LibraryTestPeer::Link(*lib_).DeviceLost());
  n = 4;
  EXPECT_EQ(lib_->PassThruReadMsgs(channel_, out, &n, 0), TARVEX_DEVICE_FAILED);
  EXPECT_EQ(n, 0u);
  n = 1;
  EXPECT_EQ(lib_->PassThruWriteMsgs(channel_, out, &n, 0), TARVEX_DEVICE_FAILED);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(ReadVbatt(channel_), TARVEX_DEVICE_FAILED);

  // A later successful write clears it.
  vehicle_->SetUnplugged(false);
  std::string answer;
  EXPECT_TRUE(LibraryTestPeer::Link(*lib_).RunCommand("ATI", 500, answer));
  EXPECT_FALSE(LibraryTestPeer::Link(*lib_).DeviceLost());
  EXPECT_EQ(ReadVbatt(channel_), TARVEX_OK);
}

}  // namespace
}  // namespace tarvex::testing
