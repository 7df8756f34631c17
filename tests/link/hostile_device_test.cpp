// The virtual vehicle's scheduled faults, each at a chosen command of a secure link, as the link
// meets them.
#include <string>

#include "link_fixture.h"
#include "support/hid_link_test_peer.h"
#include "support/library_test_peer.h"

namespace tarvex::testing {
namespace {

struct FaultCase {
  const char* name;
  sim::DeviceFault kind;
  bool answered;          // the command hit by the fault gets "41 0D 32"
  bool sessionAfter;      // the host's session is still established after it
  bool deviceLost;        // the host saw the device go
  size_t reportsAtLeast;  // input reports the host took for the hit command
};

class ScheduledFaultTest : public SecureLinkTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  size_t Reports() {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find("[rx ] report got="); at != std::string::npos;
         at = log.find("[rx ] report got=", at + 1)) {
      ++n;
    }
    return n;
  }
};

TEST_P(ScheduledFaultTest, HitsOnlyTheCommandItWasScheduledFor) {
  const FaultCase& c = GetParam();
  ASSERT_TRUE(Link().AttachDevice());
  sim::ScheduledFault fault;
  fault.kind = c.kind;
  fault.afterCommands = 1;
  fault.cutAfter = 3;
  rig.vehicle->ScheduleFault(fault);
  std::string answer;
  ASSERT_TRUE(Link().RunCommand("ATE0", 500, answer)) << "the command before is answered";

  const size_t reportsBefore = Reports();
  EXPECT_EQ(Link().RunCommand("010D", 1000, answer), c.answered);
  EXPECT_EQ(answer, c.answered ? "41 0D 32" : "");
  EXPECT_GE(Reports() - reportsBefore, c.reportsAtLeast);
  EXPECT_EQ(link::HidLinkTestPeer::Secure(LibraryTestPeer::Link(rig.library)).Established(),
            c.sessionAfter);
  EXPECT_EQ(Link().DeviceLost(), c.deviceLost);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ScheduledFaultTest,
    ::testing::Values(
        FaultCase{"LockedNotice", sim::DeviceFault::kLockedNotice, false, false, false, 1},
        FaultCase{"BadTag", sim::DeviceFault::kBadTag, false, false, false, 1},
        FaultCase{"Replay", sim::DeviceFault::kReplayRecord, false, false, false, 1},
        FaultCase{"SkippedSequence", sim::DeviceFault::kSkipSequence, false, false, false, 1},
        // The answer comes first and is taken; the plain text behind it waits unread.
        FaultCase{"PlainTextAfterTheRecord", sim::DeviceFault::kPlainText, true, true, false, 1},
        FaultCase{"RecordCutAcrossReports", sim::DeviceFault::kCutRecord, true, true, false, 2},
        FaultCase{"ConnectionReset", sim::DeviceFault::kConnectionReset, false, true, true, 0},
        FaultCase{"Silence", sim::DeviceFault::kSilence, false, true, false, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SecureLinkTest, FaultsFollowTheirScriptAcrossRehandshakes) {
  ASSERT_TRUE(Link().AttachDevice());
  sim::ScheduledFault badTag;
  badTag.kind = sim::DeviceFault::kBadTag;
  sim::ScheduledFault locked;
  locked.kind = sim::DeviceFault::kLockedNotice;
  locked.afterCommands = 2;
  rig.vehicle->ScheduleFault(locked);
  rig.vehicle->ScheduleFault(badTag);

  // Handshakes are no commands: the count goes on through them.
  std::string answer;
  EXPECT_FALSE(Link().RunCommand("010D", 1000, answer));
  EXPECT_TRUE(Link().RunCommand("010D", 1000, answer));
  EXPECT_FALSE(Link().RunCommand("010D", 1000, answer));
  EXPECT_TRUE(Link().RunCommand("010D", 1000, answer));
  EXPECT_EQ(answer, "010D\r41 0D 32");  // the reset switched echo on
}

TEST_F(SecureLinkTest, SilenceLastsUntilItIsLifted) {
  ASSERT_TRUE(Link().AttachDevice());
  sim::ScheduledFault silence;
  silence.kind = sim::DeviceFault::kSilence;
  rig.vehicle->ScheduleFault(silence);
  std::string answer;
  EXPECT_FALSE(Link().RunCommand("010D", 200, answer));
  EXPECT_FALSE(Link().RunCommand("010D", 200, answer));
  rig.vehicle->SetSilent(false);
  EXPECT_TRUE(Link().RunCommand("010D", 1000, answer));
  // The silent device answered neither of the two commands: this is the third one's answer.
  EXPECT_EQ(answer, "010D\r41 0D 32");
}

}  // namespace
}  // namespace tarvex::testing
