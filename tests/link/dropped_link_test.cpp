// A secure link that drops: nothing the device sends until the next handshake is ever an answer,
// and a record whose write failed never has its sequence number used again under the same key.
#include <string>
#include <vector>

#include "link_fixture.h"
#include "secure/primitives.h"
#include "support/hid_link_test_peer.h"
#include "support/library_test_peer.h"
#include "support/secure_link_test_peer.h"

namespace tarvex::testing {
namespace {

constexpr char kForged[] = "41 0D FF";

sim::ScheduledFault Fault(sim::DeviceFault kind, uint32_t afterCommands = 0,
                          std::string text = "") {
  sim::ScheduledFault fault;
  fault.kind = kind;
  fault.afterCommands = afterCommands;
  fault.text = std::move(text);
  return fault;
}

struct DropCase {
  const char* name;
  sim::DeviceFault drop;
};

class DropThenPlainTest : public SecureLinkTest, public ::testing::WithParamInterface<DropCase> {};

// The device (or whoever took its place) drops the link, then answers in plain text.
TEST_P(DropThenPlainTest, ThePlainAnswerIsDiscardedAndTheTransactionFailsAtOnce) {
  ASSERT_TRUE(Link().AttachDevice());
  std::string answer;
  ASSERT_TRUE(Link().RunCommand("ATE0", 500, answer));
  rig.vehicle->ScheduleFault(Fault(GetParam().drop));
  rig.vehicle->ScheduleFault(Fault(sim::DeviceFault::kPlainText, 0, kForged));

  const uint32_t start = rig.clock.NowMs();
  EXPECT_FALSE(Link().RunCommand("010D", 1000, answer));
  EXPECT_EQ(answer, "");
  EXPECT_LT(rig.clock.NowMs() - start, 100u) << "no wait for a prompt that cannot count";
  EXPECT_TRUE(LogHas("[sec] link dropped (device locked / tag / seq mismatch)\n"));

  // More plain text, polled between transactions, stays out of the receive text as well.
  rig.vehicle->InjectText(std::string(kForged) + "\r\r>");
  Link().PollInputReport();
  Link().PollInputReport();
  EXPECT_EQ(Held(), "");
  EXPECT_EQ(Log().find("[rx ] 41 0D FF"), std::string::npos);

  // An empty command cannot collect it either, and gives up at once.
  const uint32_t emptyStart = rig.clock.NowMs();
  EXPECT_FALSE(Link().RunCommand("", 500, answer));
  EXPECT_LT(rig.clock.NowMs() - emptyStart, 100u);

  // The next command runs a new handshake, which reads its messages from plain input as ever.
  ASSERT_TRUE(Link().RunCommand("010D", 1000, answer));
  EXPECT_EQ(answer, "41 0D 32");
  EXPECT_TRUE(LogHas("[sec] session lost -> automatic re-handshake\n"));
  EXPECT_TRUE(link::HidLinkTestPeer::Secure(LibraryTestPeer::Link(rig.library)).Established());
}

INSTANTIATE_TEST_SUITE_P(
    Drops, DropThenPlainTest,
    ::testing::Values(DropCase{"LockedNotice", sim::DeviceFault::kLockedNotice},
                      DropCase{"BadTag", sim::DeviceFault::kBadTag},
                      DropCase{"SkippedSequence", sim::DeviceFault::kSkipSequence},
                      DropCase{"Replay", sim::DeviceFault::kReplayRecord}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SecureLinkTest, AnAnswerAcceptedJustBeforeADropIsNoAnswer) {
  ASSERT_TRUE(Link().AttachDevice());
  const secure::SecureSession& session = secure::SecureLinkTestPeer::Session(
      link::HidLinkTestPeer::Secure(LibraryTestPeer::Link(rig.library)));
  // One report: a valid record with a whole answer, then the locked notice.
  const std::string text = "41 0D 77\r\r>";
  const auto n = static_cast<uint32_t>(text.size());
  std::vector<uint8_t> report = {0x00, static_cast<uint8_t>(n + 14 + 3), wire::kDeviceRecord,
                                 static_cast<uint8_t>(n + 12)};
  report.resize(4 + 4 + n + 8);
  secure::StoreLe32(session.RxSeq, report.data() + 4);
  ASSERT_TRUE(secure::CtrTransform(rig.crypto, session.SessionKey, wire::DirDeviceToHost,
                                   session.RxSeq, reinterpret_cast<const uint8_t*>(text.data()),
                                   report.data() + 8, n));
  ASSERT_TRUE(secure::ComputeRecordTag(rig.crypto, session.SessionKey, wire::DirDeviceToHost,
                                       session.RxSeq, report.data() + 8, n, report.data() + 8 + n));
  report.insert(report.end(), {wire::kDeviceLocked, 0x01, 0x00});
  report.resize(platform::kOutputReportSize, 0);
  rig.vehicle->InjectInputReport(report.data(), report.size());

  std::string answer;
  EXPECT_FALSE(Link().RunCommand("", 500, answer));
  EXPECT_EQ(answer, "");
  EXPECT_EQ(Held(), "");
}

// A plain link, or a secure link refused with RequireSecure=0, still takes plain answers.
TEST_F(LinkTest, PlainLinksStillTakePlainText) {
  for (const bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "refused, RequireSecure=0" : "secure link off");
    LibraryTestPeer::Settings(rig.library).SecureEnabled = fallback;
    LibraryTestPeer::Settings(rig.library).RequireSecure = false;
    rig.vehicle->SetLegacyFirmware(fallback);
    ASSERT_TRUE(Link().AttachDevice());
    EXPECT_FALSE((link::HidLinkTestPeer::Secure(LibraryTestPeer::Link(rig.library)).Phase() !=
                  secure::SecurePhase::kOff));
    rig.vehicle->InjectText("41 0D 20\r\r>");
    std::string answer;
    ASSERT_TRUE(Link().RunCommand("", 500, answer));
    EXPECT_EQ(answer, "41 0D 20");
    Link().CloseHidLink();
  }
}

// The sequence numbers of the host records of each session, in the order written; a record of
// several reports counts once, and a session starts at each hello.
std::vector<std::vector<uint32_t>> HostSequencesBySession(
    const std::vector<std::vector<uint8_t>>& reports) {
  std::vector<std::vector<uint32_t>> sessions(1);
  size_t recordLeft = 0;
  for (const auto& report : reports) {
    const size_t length = report[1];
    const uint8_t* payload = report.data() + 2;
    if (length == 2 && payload[0] == wire::kMsgHello && payload[1] == 0x00) {
      sessions.emplace_back();
      recordLeft = 0;
      continue;
    }
    if (recordLeft > 0) {
      recordLeft -= std::min(recordLeft, length);
      continue;
    }
    if (payload[0] == wire::kHostRecord && length >= 6) {
      sessions.back().push_back(payload[2] | payload[3] << 8 | payload[4] << 16 |
                                static_cast<uint32_t>(payload[5]) << 24);
      recordLeft = 2u + payload[1] - std::min<size_t>(2u + payload[1], length);
    }
  }
  return sessions;
}

struct WriteFaultCase {
  const char* name;
  std::string command;
  uint32_t reportsBeforeFailure;
  bool delivered;
};

class RecordWriteFailureTest : public SecureLinkTest,
                               public ::testing::WithParamInterface<WriteFaultCase> {};

TEST_P(RecordWriteFailureTest, EndsTheSessionSoNoSequenceNumberIsUsedTwice) {
  const WriteFaultCase& c = GetParam();
  ASSERT_TRUE(Link().AttachDevice());
  std::string answer;
  ASSERT_TRUE(Link().RunCommand("ATE0", 500, answer));
  rig.vehicle->FailWriteAfterReports(c.reportsBeforeFailure, c.delivered);

  EXPECT_FALSE(Link().RunCommand(c.command, 1000, answer));
  EXPECT_FALSE(link::HidLinkTestPeer::Secure(LibraryTestPeer::Link(rig.library)).Established());
  EXPECT_TRUE((link::HidLinkTestPeer::Secure(LibraryTestPeer::Link(rig.library)).Phase() !=
               secure::SecurePhase::kOff));
  EXPECT_TRUE(Link().DeviceLost());
  EXPECT_EQ(LastError().rfind("HID write timeout/failed (error ", 0), 0u) << LastError();

  // A device abandons a record whose reports stopped coming; then the hello is seen as one.
  rig.clock.Advance(200);
  ASSERT_TRUE(Link().RunCommand("010D", 1000, answer));
  EXPECT_EQ(answer, "41 0D 32");
  EXPECT_FALSE(Link().DeviceLost());

  // Within each session every record has a number of its own, counted from 0.
  const auto sessions = HostSequencesBySession(rig.vehicle->HostReports());
  for (const auto& sequences : sessions) {
    for (size_t i = 0; i < sequences.size(); ++i) EXPECT_EQ(sequences[i], i);
  }
  EXPECT_EQ(sessions.size(), 3u);  // before the attach, the attach's session, the new one
  EXPECT_EQ(sessions.back(), std::vector<uint32_t>{0});
}

INSTANTIATE_TEST_SUITE_P(
    Writes, RecordWriteFailureTest,
    ::testing::Values(
        // The first report of a two-report record went out; the second did not.
        WriteFaultCase{"SecondReportLost", std::string(70, 'A'), 1, false},
        // The write's wait ran out just as the report went out whole.
        WriteFaultCase{"TimedOutButDelivered", "010C", 0, true},
        WriteFaultCase{"FirstReportLost", "010C", 0, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tarvex::testing
