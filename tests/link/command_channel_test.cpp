// Command transactions: the answer up to the prompt, what stays for the next one, time-outs,
// pacing, and the secure path with its automatic re-handshake.
#include <atomic>
#include <string>
#include <thread>

#include "link_fixture.h"
#include "support/hid_link_test_peer.h"
#include "wire/wire_constants.h"

namespace tarvex::testing {
namespace {

struct AnswerCase {
  const char* name;
  std::string deviceText;
  bool result;
  std::string answer;
  std::string left;  // RxText afterwards
};

class AnswerTest : public LinkTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, TakesTheTextBeforeThePromptWithoutTrailingLineEnds) {
  ASSERT_TRUE(Link().OpenHidLink());
  const AnswerCase& c = GetParam();
  rig.vehicle->InjectText(c.deviceText);
  std::string answer = "untouched";

  // The empty command sends nothing and only collects the next answer.
  EXPECT_EQ(Link().RunCommand("", 200, answer), c.result);

  EXPECT_EQ(answer, c.answer);
  EXPECT_EQ(Held(), c.left);
  EXPECT_TRUE(rig.vehicle->HostReports().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTest,
    ::testing::Values(AnswerCase{"DataAnswer", "41 0D 00\r\r>", true, "41 0D 00", ""},
                      AnswerCase{"TwoAnswersAtOnce", "OK\r>NO DATA\r>", true, "OK", "NO DATA\r>"},
                      AnswerCase{"PromptFirst", ">", true, "", ""},
                      AnswerCase{"LeadingCarriageReturnKept", "\rOK\r\n>", true, "\rOK", ""},
                      AnswerCase{"LineEndInTheMiddleKept", "A\r\nB\n\r>x", true, "A\r\nB", "x"},
                      AnswerCase{"NoPromptInTime", "41 0D", false, "", "41 0D"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(LinkTest, TheSecondOfTwoAnswersIsReturnedByTheNextCall) {
  ASSERT_TRUE(Link().OpenHidLink());
  rig.vehicle->InjectText("OK\r>NO DATA\r>");
  std::string answer;
  ASSERT_TRUE(Link().RunCommand("", 200, answer));
  ASSERT_EQ(answer, "OK");
  EXPECT_TRUE(Link().RunCommand("", 200, answer));
  EXPECT_EQ(answer, "NO DATA");
}

TEST_F(LinkTest, NoPromptWaitsOutTheTimeoutAndKeepsTheText) {
  ASSERT_TRUE(Link().OpenHidLink());
  rig.vehicle->InjectText("41 0");
  const uint32_t start = rig.clock.NowMs();
  std::string answer;
  EXPECT_FALSE(Link().RunCommand("", 300, answer));
  EXPECT_GE(rig.clock.NowMs() - start, 300u);
  EXPECT_LT(rig.clock.NowMs() - start, 300u + 50 + 5 + 50);
  rig.vehicle->InjectText("D 32\r>");
  EXPECT_TRUE(Link().RunCommand("", 300, answer));
  EXPECT_EQ(answer, "41 0D 32");
}

TEST_F(LinkTest, SendsTheCommandWithOneCarriageReturnInOneWrite) {
  ASSERT_TRUE(Link().OpenHidLink());
  std::string answer;
  ASSERT_TRUE(Link().RunCommand("ATE0", 500, answer));
  EXPECT_EQ(answer, "ATE0\rOK");
  ASSERT_TRUE(Link().RunCommand("010D", 500, answer));
  EXPECT_EQ(answer, "41 0D 32");

  const auto reports = rig.vehicle->HostReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(std::string(reports[1].begin() + 2, reports[1].begin() + 2 + reports[1][1]), "010D\r");
}

TEST_F(LinkTest, AnAnswerInOneReportCostsNoFurtherPoll) {
  ASSERT_TRUE(Link().OpenHidLink());
  const uint32_t start = rig.clock.NowMs();
  std::string answer;
  ASSERT_TRUE(Link().RunCommand("010C", 1000, answer));
  EXPECT_EQ(rig.clock.NowMs(), start);
}

// The standard mode's answers span many reports: while they keep coming, the next one is read
// at once, without the pause of a poll that found nothing.
TEST_F(LinkTest, AStandardAnswerOfManyReportsIsReadWithoutPauses) {
  rig.stack.settings.Standard = true;
  ASSERT_TRUE(Link().OpenHidLink());
  const std::string text(600, '4');
  rig.vehicle->InjectText(text + "\r>");
  const uint32_t start = rig.clock.NowMs();
  std::string answer;
  ASSERT_TRUE(Link().RunCommand("", 1000, answer));
  EXPECT_EQ(answer, text);
  EXPECT_EQ(rig.clock.NowMs(), start);
}

struct PaceCase {
  uint32_t paceMs;
  uint32_t answerDelayMs;
  uint32_t totalMs;
};

class PacingTest : public LinkTest, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(PacingTest, TransactionsStartAtLeastThePaceApart) {
  ASSERT_TRUE(Link().OpenHidLink());
  rig.stack.settings.QueryPaceMs = GetParam().paceMs;
  rig.vehicle->SetAnswerDelayMs(GetParam().answerDelayMs);
  const uint32_t start = rig.clock.NowMs();
  std::string answer;
  ASSERT_TRUE(Link().RunCommand("010D", 1000, answer));
  EXPECT_EQ(rig.clock.NowMs() - start, GetParam().totalMs);
}

INSTANTIATE_TEST_SUITE_P(Paces, PacingTest,
                         ::testing::Values(PaceCase{80, 30, 80}, PaceCase{80, 100, 100},
                                           PaceCase{80, 0, 80}, PaceCase{0, 30, 30}));

TEST_F(LinkTest, PacingAppliesAlsoToAFailedSend) {
  ASSERT_TRUE(Link().OpenHidLink());
  rig.stack.settings.QueryPaceMs = 80;
  rig.vehicle->SetUnplugged(true);
  const uint32_t start = rig.clock.NowMs();
  std::string answer = "kept";
  EXPECT_FALSE(Link().RunCommand("010D", 1000, answer));
  EXPECT_EQ(answer, "kept");
  EXPECT_TRUE(Link().DeviceLost());
  EXPECT_EQ(rig.clock.NowMs() - start, 80u);
}

TEST_F(LinkTest, ConcurrentTransactionsEachGetTheirOwnAnswer) {
  rig.stack.gate.Enable();
  rig.stack.settings.SecureEnabled = true;
  ASSERT_TRUE(Link().AttachDevice());
  std::string answer;
  ASSERT_TRUE(Link().RunCommand("ATE0", 500, answer));
  auto run = [this](const char* command, const char* expected, int* mismatches) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
      if (!Link().RunCommand(command, 1000, text) || text != expected) ++*mismatches;
    }
  };
  int speedMismatches = 0;
  int rpmMismatches = 0;
  std::thread speed(run, "010D", "41 0D 32", &speedMismatches);
  std::thread rpm(run, "010C", "41 0C 1A F8", &rpmMismatches);
  speed.join();
  rpm.join();
  EXPECT_EQ(speedMismatches, 0);
  EXPECT_EQ(rpmMismatches, 0);
}

TEST_F(LinkTest, InterruptFromAnotherThreadNeverMeetsAClosingDevice) {
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    while (!done) Link().InterruptPoll();
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(Link().OpenHidLink());
    Link().PollInputReport();
    Link().CloseHidLink();
  }
  done = true;
  interrupter.join();
}

TEST_F(SecureLinkTest, CommandsTravelInRecordsWithConsecutiveNumbers) {
  ASSERT_TRUE(Link().AttachDevice());
  std::string answer;
  ASSERT_TRUE(Link().RunCommand("010D", 1000, answer));
  EXPECT_EQ(answer, "010D\r41 0D 32");  // the reset switched echo back on
  const auto records = RecordsAfterLastHello();
  ASSERT_EQ(records.size(), 2u);  // ATZ and 010D
  EXPECT_EQ(records[0], std::make_pair(0u, static_cast<uint8_t>(4 + 12)));
  EXPECT_EQ(records[1], std::make_pair(1u, static_cast<uint8_t>(5 + 12)));
}

enum class Drop { kCorruptTag, kLockedNotice };

class DroppedLinkTest : public SecureLinkTest, public ::testing::WithParamInterface<Drop> {};

TEST_P(DroppedLinkTest, NextCommandRehandshakesAndStartsAgainAtRecordZero) {
  ASSERT_TRUE(Link().AttachDevice());
  std::string answer;
  ASSERT_TRUE(Link().RunCommand("ATE0", 500, answer));
  if (GetParam() == Drop::kCorruptTag) {
    rig.vehicle->CorruptNextTag();
  } else {
    rig.vehicle->SendLockedNoticeForNextCommand();
  }

  EXPECT_FALSE(Link().RunCommand("010D", 1000, answer));
  EXPECT_TRUE(LogHas("[sec] link dropped (device locked / tag / seq mismatch)\n"));
  EXPECT_FALSE(link::HidLinkTestPeer::Secure(rig.stack.link).Established());
  EXPECT_TRUE((link::HidLinkTestPeer::Secure(rig.stack.link).Phase() != secure::SecurePhase::kOff));

  ASSERT_TRUE(Link().RunCommand("010D", 1000, answer));
  EXPECT_EQ(answer, "41 0D 32");
  EXPECT_TRUE(LogHas("[sec] session lost -> automatic re-handshake\n"));
  const auto records = RecordsAfterLastHello();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, 0u);
}

INSTANTIATE_TEST_SUITE_P(Drops, DroppedLinkTest,
                         ::testing::Values(Drop::kCorruptTag, Drop::kLockedNotice));

TEST_F(SecureLinkTest, AFailedRehandshakeSendsNothingOfTheCommand) {
  ASSERT_TRUE(Link().AttachDevice());
  rig.vehicle->CorruptNextTag();
  std::string answer;
  EXPECT_FALSE(Link().RunCommand("010D", 1000, answer));
  const uint8_t otherKey[16] = {1, 2, 3};
  rig.vehicle->SetMasterKey(otherKey);
  const size_t linesBefore = rig.vehicle->CommandLines().size();

  EXPECT_FALSE(Link().RunCommand("010C", 1000, answer));

  EXPECT_TRUE(RecordsAfterLastHello().empty());
  EXPECT_EQ(rig.vehicle->CommandLines().size(), linesBefore);
  EXPECT_TRUE((link::HidLinkTestPeer::Secure(rig.stack.link).Phase() != secure::SecurePhase::kOff));
  EXPECT_TRUE(
      LogHas("[sec] encrypted handshake FAILED (device unauthorized or legacy firmware)\n"));
}

TEST_F(SecureLinkTest, AnEmptyCommandStartsNoHandshake) {
  ASSERT_TRUE(Link().AttachDevice());
  rig.vehicle->CorruptNextTag();
  std::string answer;
  EXPECT_FALSE(Link().RunCommand("010D", 1000, answer));
  const size_t reportsBefore = rig.vehicle->HostReports().size();

  EXPECT_FALSE(Link().RunCommand("", 500, answer));

  EXPECT_EQ(rig.vehicle->HostReports().size(), reportsBefore);
  EXPECT_FALSE(link::HidLinkTestPeer::Secure(rig.stack.link).Established());
}

class SplitRecordTest : public SecureLinkTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(SplitRecordTest, ARecordCutAcrossReportsIsReassembled) {
  ASSERT_TRUE(Link().AttachDevice());
  rig.vehicle->SetAnswerSplit(GetParam());
  std::string answer;
  ASSERT_TRUE(Link().RunCommand("ATE0", 500, answer));
  ASSERT_TRUE(Link().RunCommand("0902", 1000, answer));
  EXPECT_EQ(answer, "014\r0: 49 02 01 54 56 58\r1: 53 4D 30 30 41 30 52\r2: 4E 30 30 33 39 36 35");
}

INSTANTIATE_TEST_SUITE_P(SplitPoints, SplitRecordTest, ::testing::Values(1, 2, 6, 20, 70, 90));

}  // namespace
}  // namespace tarvex::testing
