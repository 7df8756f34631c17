// The secure link as an application meets it through the J2534 functions. A device that drops
// the link and then answers in plain text, or that replays an old record, never has its value
// delivered or cached: the request falls back to the cache, and the next one runs a new
// handshake and gets the true value. Where plain text is allowed, plain answers still work.
#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/library_test_peer.h"

namespace tarvex::testing {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kTrueSpeed = {0x41, 0x0D, 0x32};

sim::ScheduledFault Fault(sim::DeviceFault kind, std::string text = "") {
  sim::ScheduledFault fault;
  fault.kind = kind;  // at the next command
  fault.text = std::move(text);
  return fault;
}

class SecureLinkE2eTest : public LibraryTest {
 protected:
  void OpenWith(const std::string& secureSection) {
    system_.WriteIni("[Serial]\nLog=1\n[HID]\nQueryPaceMs=0\n[Secure]\n" + secureSection);
    Open();
    channel_ = Connect();
  }

  // The response payload (after the CAN id) that one request queued, or empty when it queued
  // none. Every message delivered is kept in delivered_.
  Bytes Ask(uint8_t pid) {
    EXPECT_EQ(Write(channel_, Mode1(pid)), TARVEX_OK);
    const auto msgs = ReadAll(channel_);
    delivered_.insert(delivered_.end(), msgs.begin(), msgs.end());
    for (const PASSTHRU_MSG& msg : msgs) {
      const Bytes data = DataOf(msg);
      if (data.size() > 4 && data[2] == 0x07 && data[3] == 0xE8)
        return {data.begin() + 4, data.end()};
    }
    return {};
  }

  bool AnythingDeliveredCarries(uint8_t byte) const {
    return std::any_of(delivered_.begin(), delivered_.end(), [byte](const PASSTHRU_MSG& msg) {
      return msg.DataSize >= 7 && msg.Data[4] == 0x41 && msg.Data[5] == 0x0D && msg.Data[6] == byte;
    });
  }

  Bytes Cached(uint8_t pid) {
    uint8_t out[128];
    const uint32_t n = LibraryTestPeer::Cache(*lib_).LookupCachedAnswer(1, pid, out, sizeof out);
    return {out, out + n};
  }

  bool LogHas(const std::string& line) { return Log().find(line) != std::string::npos; }

  uint32_t channel_ = 0;
  std::vector<PASSTHRU_MSG> delivered_;
};

struct DropCase {
  const char* name;
  sim::DeviceFault drop;
  bool cachedBefore;  // a true answer was cached by an earlier request
};

class DropThenPlainAnswerTest : public SecureLinkE2eTest,
                                public ::testing::WithParamInterface<DropCase> {};

// The device sends the drop (a locked notice, a record with a bad tag, ...), then the plain
// answer 41 0D FF with its prompt.
TEST_P(DropThenPlainAnswerTest, ThePlainAnswerIsNeverDeliveredNorCached) {
  const DropCase& c = GetParam();
  OpenWith("Enabled=1\nRequireSecure=1\n");
  if (c.cachedBefore) {
    ASSERT_EQ(Ask(0x0D), kTrueSpeed);
  }
  vehicle_->ScheduleFault(Fault(c.drop));
  vehicle_->ScheduleFault(Fault(sim::DeviceFault::kPlainText, "41 0D FF"));

  const uint32_t start = clock_.NowMs();
  EXPECT_EQ(Ask(0x0D), c.cachedBefore ? kTrueSpeed : Bytes{});
  EXPECT_LT(clock_.NowMs() - start, 1000u) << "the transaction fails at once";
  EXPECT_TRUE(LogHas("[sec] link dropped (device locked / tag / seq mismatch)\n"));
  EXPECT_TRUE(LogHas(c.cachedBefore ? "[exec] stm32 gave no new value -> reuse cached (3 bytes)\n"
                                    : "[exec] stm32 gave no data and no cache -> skip frame\n"));
  // A read that polls the device meanwhile finds nothing either.
  EXPECT_TRUE(ReadAll(channel_).empty());
  EXPECT_EQ(Cached(0x0D), c.cachedBefore ? kTrueSpeed : Bytes{});

  EXPECT_EQ(Ask(0x0D), kTrueSpeed);
  EXPECT_TRUE(LogHas("[sec] session lost -> automatic re-handshake\n"));
  EXPECT_TRUE(LogHas("[sec] secure session established (AES-128-CTR + HMAC-SHA256)\n"));
  EXPECT_EQ(Cached(0x0D), kTrueSpeed);
  EXPECT_FALSE(AnythingDeliveredCarries(0xFF));
}

INSTANTIATE_TEST_SUITE_P(
    Drops, DropThenPlainAnswerTest,
    ::testing::Values(DropCase{"LockedNotice", sim::DeviceFault::kLockedNotice, false},
                      DropCase{"LockedNoticeWithCache", sim::DeviceFault::kLockedNotice, true},
                      DropCase{"BadTag", sim::DeviceFault::kBadTag, false},
                      DropCase{"BadTagWithCache", sim::DeviceFault::kBadTag, true},
                      DropCase{"SkippedSequence", sim::DeviceFault::kSkipSequence, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SecureLinkE2eTest, AReplayedRecordIsNeverDeliveredNorCached) {
  OpenWith("Enabled=1\nRequireSecure=1\n");
  // An answer that was true once, sealed in a record the device will replay.
  vehicle_->SetPidError(1, 0x0D, "41 0D 99");
  ASSERT_EQ(Ask(0x0D), (Bytes{0x41, 0x0D, 0x99}));
  const uint32_t storedAt = LibraryTestPeer::Cache(*lib_).Slot(0).timestamp;
  clock_.Advance(engine::AnswerCache::kMaxAgeMs + 1000);  // too old to stand in for a new value
  vehicle_->SetPidError(1, 0x0D, "");
  vehicle_->ScheduleFault(Fault(sim::DeviceFault::kReplayRecord));
  delivered_.clear();

  EXPECT_EQ(Ask(0x0D), Bytes{});
  EXPECT_TRUE(LogHas("[sec] link dropped (device locked / tag / seq mismatch)\n"));
  EXPECT_EQ(LibraryTestPeer::Cache(*lib_).Slot(0).timestamp, storedAt) << "nothing stored";
  EXPECT_EQ(Cached(0x0D), Bytes{});

  EXPECT_EQ(Ask(0x0D), kTrueSpeed);
  EXPECT_TRUE(LogHas("[sec] session lost -> automatic re-handshake\n"));
  EXPECT_EQ(Cached(0x0D), kTrueSpeed);
  EXPECT_FALSE(AnythingDeliveredCarries(0x99)) << "the replayed value came back";
}

struct PlainCase {
  const char* name;
  const char* secureSection;
  bool legacyDevice;
};

class PlainAnswersTest : public SecureLinkE2eTest,
                         public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainAnswersTest, StillWork) {
  const PlainCase& c = GetParam();
  vehicle_->SetLegacyFirmware(c.legacyDevice);
  OpenWith(c.secureSection);
  EXPECT_FALSE(LibraryTestPeer::Link(*lib_).SecureLinkActive());
  EXPECT_EQ(Ask(0x0D), kTrueSpeed);
  EXPECT_EQ(Ask(0x0C), (Bytes{0x41, 0x0C, 0x1A, 0xF8}));
  EXPECT_EQ(Cached(0x0D), kTrueSpeed);
}

INSTANTIATE_TEST_SUITE_P(Settings, PlainAnswersTest,
                         ::testing::Values(PlainCase{"SecureLinkOff", "Enabled=0\n", false},
                                           PlainCase{"LegacyDeviceNotRequired",
                                                     "Enabled=1\nRequireSecure=0\n", true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tarvex::testing
