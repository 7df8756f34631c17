// One ELM327 conversation over plain text: the pace of the answers on a settable clock, a
// request stopped by a character that arrives before its answer, line assembly, the device
// faults, and the command sequences that common ELM327 applications send.
#include "sim/elm_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/manual_clock.h"
#include "sim/drive_cycle_model.h"
#include "sim/scenario.h"
#include "sim/table_model.h"

namespace tarvex::sim {
namespace {

constexpr uint32_t kPace = 40;

class ElmSessionTest : public ::testing::Test {
 protected:
  void Start(ElmFaceOptions options, std::shared_ptr<VehicleModel> model = nullptr) {
    if (!model) model = std::make_shared<TableModel>();
    session_ = std::make_unique<ElmSession>(std::move(model), clock_, options);
  }
  void Send(const std::string& text) {
    session_->Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // Sends a line and takes its answer once the session says it is due.
  std::string Ask(const std::string& line) {
    Send(line + "\r");
    std::string answer;
    while (answer.empty() || answer.back() != '>') {
      const auto wait = session_->MsUntilDue();
      if (!wait) break;
      clock_.Advance(*wait);
      answer += session_->TakeDue();
    }
    return answer;
  }

  platform::ManualClock clock_{0xFFFFFFF0u};  // the 32-bit wrap falls inside the tests
  std::unique_ptr<ElmSession> session_;
};

TEST_F(ElmSessionTest, AnswersAfterThePace) {
  Start({kPace, {}});
  Send("ATI\r");
  EXPECT_EQ(session_->TakeDue(), "");
  EXPECT_EQ(session_->MsUntilDue(), kPace);
  clock_.Advance(kPace - 1);
  EXPECT_EQ(session_->TakeDue(), "");
  clock_.Advance(1);
  EXPECT_EQ(session_->TakeDue(), "ATI\rELM327 v1.5\r\r>");
  EXPECT_FALSE(session_->MsUntilDue().has_value());
}

TEST_F(ElmSessionTest, NoPaceAnswersAtOnce) {
  Start({0, {}});
  Send("ATE0\r010D\r");
  EXPECT_EQ(session_->TakeDue(), "ATE0\rOK\r\r>41 0D 32\r\r>");
}

TEST_F(ElmSessionTest, AnswerDelayAddsToThePace) {
  ElmFaceOptions options{kPace, {}};
  options.faults.answerDelayMs = 100;
  Start(options);
  Send("ATI\r");
  EXPECT_EQ(session_->MsUntilDue(), kPace + 100);
}

TEST_F(ElmSessionTest, CharacterDuringARequestStopsIt) {
  Start({kPace, {}});
  EXPECT_EQ(Ask("ATE0"), "ATE0\rOK\r\r>");
  Send("010D\r");
  clock_.Advance(kPace / 2);
  // The A is taken as the order to stop and is lost; the rest is a command of its own.
  Send("ATI\r");
  EXPECT_EQ(session_->TakeDue(), "STOPPED\r\r>");
  clock_.Advance(kPace);
  EXPECT_EQ(session_->TakeDue(), "?\r\r>");
  EXPECT_FALSE(session_->MsUntilDue().has_value());
}

TEST_F(ElmSessionTest, StoppedShowsTheEchoAndLineFeeds) {
  Start({kPace, {}});
  // The echo goes out before the command takes effect.
  EXPECT_EQ(Ask("ATL1"), "ATL1\rOK\r\n\r\n>");
  Send("010C\r");
  Send("\r");
  EXPECT_EQ(session_->TakeDue(), "010C\r\nSTOPPED\r\n\r\n>");
}

TEST_F(ElmSessionTest, CharactersDuringAnAtCommandWaitForIt) {
  Start({kPace, {}});
  Send("ATE0\r");
  Send("ATS0\r010C\r");
  std::string answers;
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(kPace);
    answers += session_->TakeDue();
  }
  EXPECT_EQ(answers, "ATE0\rOK\r\r>OK\r\r>410C1AF8\r\r>");
}

TEST_F(ElmSessionTest, LineFeedsNulsAndSpacesIgnored) {
  Start({0, {}});
  Send(std::string("ate0\r\n01\0 0d\r\n", 14));
  EXPECT_EQ(session_->TakeDue(), "ate0\rOK\r\r>41 0D 32\r\r>");
}

TEST_F(ElmSessionTest, EmptyLineRepeatsARequestThatCanBeStopped) {
  Start({kPace, {}});
  EXPECT_EQ(Ask("ATE0"), "ATE0\rOK\r\r>");
  EXPECT_EQ(Ask("010D"), "41 0D 32\r\r>");
  Send("\r");
  Send("x");
  EXPECT_EQ(session_->TakeDue(), "STOPPED\r\r>");
}

struct FaultCase {
  const char* name;
  ScenarioFaults faults;
  std::vector<std::pair<std::string, std::string>> transcript;  // line, answer
};

class ElmSessionFaultTest : public ::testing::TestWithParam<FaultCase> {};

ScheduledFault At(uint32_t afterCommands, DeviceFault kind, std::string text = {}) {
  ScheduledFault fault;
  fault.kind = kind;
  fault.afterCommands = afterCommands;
  fault.text = std::move(text);
  return fault;
}

ScenarioFaults With(std::vector<ScheduledFault> schedule) {
  ScenarioFaults faults;
  faults.schedule = std::move(schedule);
  return faults;
}

TEST_P(ElmSessionFaultTest, AppliesToPlainText) {
  platform::ManualClock clock;
  ElmSession session(std::make_shared<TableModel>(), clock, {0, GetParam().faults});
  for (const auto& [line, answer] : GetParam().transcript) {
    const std::string sent = line + "\r";
    session.Feed(reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
    clock.Advance(20);
    EXPECT_EQ(session.TakeDue(), answer) << line;
  }
}

ScenarioFaults PidError() {
  ScenarioFaults faults;
  faults.pidErrors.push_back({{0x01, 0x0D}, "CAN ERROR"});
  return faults;
}

ScenarioFaults Flags(bool ScenarioFaults::*flag) {
  ScenarioFaults faults;
  faults.*flag = true;
  return faults;
}

ScenarioFaults Split(uint32_t bytes) {
  ScenarioFaults faults;
  faults.answerSplit = bytes;
  return faults;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ElmSessionFaultTest,
    ::testing::Values(
        FaultCase{"PidError", PidError(), {{"ATE0", "ATE0\rOK\r\r>"}, {"010D", "CAN ERROR\r\r>"}}},
        FaultCase{"NoElmBanner",
                  Flags(&ScenarioFaults::noElmBanner),
                  {{"ATI", "ATI\rOBD-II SIM v1.0\r\r>"}}},
        FaultCase{"Unplugged", Flags(&ScenarioFaults::unplugged), {{"ATI", ""}}},
        FaultCase{"WithholdNext",
                  Flags(&ScenarioFaults::withholdNextAnswer),
                  {{"ATE0", ""}, {"ATI", "ATE0\rOK\r\r>ELM327 v1.5\r\r>"}}},
        FaultCase{"LockedNotice",
                  Flags(&ScenarioFaults::lockedNoticeNextCommand),
                  {{"ATE0", std::string("\x7F\x01\x00", 3)}, {"ATI", "ELM327 v1.5\r\r>"}}},
        FaultCase{"CutAnswerComesWhole", Split(3), {{"ATE0", "ATE0\rOK\r\r>"}}},
        FaultCase{"Silence",
                  With({At(1, DeviceFault::kSilence)}),
                  {{"ATE0", "ATE0\rOK\r\r>"}, {"ATI", ""}, {"ATI", ""}}},
        FaultCase{"Replay",
                  With({At(1, DeviceFault::kReplayRecord)}),
                  {{"ATE0", "ATE0\rOK\r\r>"}, {"ATI", "ATE0\rOK\r\r>"}}},
        FaultCase{"PlainText",
                  With({At(1, DeviceFault::kPlainText, "NO DATA")}),
                  {{"ATE0", "ATE0\rOK\r\r>"}, {"ATI", "ELM327 v1.5\r\r>NO DATA\r\r>"}}},
        FaultCase{"RecordFaultsChangeNothing",
                  With({At(0, DeviceFault::kBadTag), At(1, DeviceFault::kSkipSequence)}),
                  {{"ATE0", "ATE0\rOK\r\r>"}, {"ATI", "ELM327 v1.5\r\r>"}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ElmSessionFaults, ResetEndsTheConnection) {
  platform::ManualClock clock;
  ElmSession session(std::make_shared<TableModel>(), clock,
                     {0, With({At(1, DeviceFault::kConnectionReset)})});
  const std::string lines = "ATE0\rATI\r";
  session.Feed(reinterpret_cast<const uint8_t*>(lines.data()), lines.size());
  EXPECT_EQ(session.TakeDue(), "ATE0\rOK\r\r>");
  EXPECT_TRUE(session.ResetRequested());
}

TEST(ElmSessionFaults, CutAnswerTravelsInTwoParts) {
  platform::ManualClock clock;
  ElmSession session(std::make_shared<TableModel>(), clock,
                     {0, With({At(0, DeviceFault::kCutRecord)})});
  session.Feed(reinterpret_cast<const uint8_t*>("ATI\r"), 4);
  EXPECT_EQ(session.TakeDue(), "A");
  ASSERT_TRUE(session.MsUntilDue().has_value());
  clock.Advance(*session.MsUntilDue());
  EXPECT_EQ(session.TakeDue(), "TI\rELM327 v1.5\r\r>");
}

// The sequences common ELM327 applications send, against a vehicle with a confirmed code.
const char kMisfire[] =
    "[fixed]\n"
    "speed_kmh = 50\n"
    "[dtcs]\n"
    "P0300 = at=0 mil\n";

struct Step {
  std::string line;
  std::string answer;  // "*" takes any answer
};

class ElmApplicationTest : public ElmSessionTest {
 protected:
  void SetUp() override {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario(kMisfire, scenario, error)) << error;
    Start({kPace, {}}, std::make_shared<DriveCycleModel>(scenario, clock_.NowMs()));
    clock_.Advance(2000);
  }
  void Run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      const std::string answer = Ask(step.line);
      if (step.answer != "*") {
        EXPECT_EQ(answer, step.answer) << step.line;
      }
    }
  }
};

TEST_F(ElmApplicationTest, StartOfAnAutomaticScanner) {
  // Reset, switches off, automatic protocol, then the first request searches.
  Run({{"ATZ", "ATZ\r\rELM327 v1.5\r\r>"},
       {"ATE0", "ATE0\rOK\r\r>"},
       {"ATL0", "OK\r\r>"},
       {"ATS1", "OK\r\r>"},
       {"ATH0", "OK\r\r>"},
       {"ATSP0", "OK\r\r>"},
       {"ATDPN", "A0\r\r>"},
       {"0100", "*"},
       {"ATDPN", "A6\r\r>"},
       {"ATDP", "AUTO, ISO 15765-4 (CAN 11/500)\r\r>"},
       {"ATRV", "*"}});
}

TEST_F(ElmApplicationTest, FirstRequestAfterAutomaticSearches) {
  Run({{"ATE0", "*"}, {"ATSP0", "OK\r\r>"}});
  const std::string first = Ask("0100");
  EXPECT_EQ(first.rfind("SEARCHING...\r41 00 ", 0), 0u) << first;
  const std::string second = Ask("0100");
  EXPECT_EQ(second.rfind("41 00 ", 0), 0u) << second;
}

TEST_F(ElmApplicationTest, StartOfAPhoneApp) {
  // Headers on, adaptive timing, a fixed timeout, memory off, then the protocol by number.
  Run({{"ATZ", "*"},
       {"ATE0", "*"},
       {"ATM0", "OK\r\r>"},
       {"ATL0", "OK\r\r>"},
       {"ATST62", "OK\r\r>"},
       {"ATS0", "OK\r\r>"},
       {"AT@1", "Tarvex virtual vehicle\r\r>"},
       {"ATI", "ELM327 v1.5\r\r>"},
       {"ATH1", "OK\r\r>"},
       {"ATAT1", "OK\r\r>"},
       {"ATTP6", "OK\r\r>"},
       {"ATDPN", "6\r\r>"},
       {"0100", "*"},
       {"010D", "7E803410D32\r\r>"}});
}

TEST_F(ElmApplicationTest, ReadsAndClearsTroubleCodes) {
  Run({{"ATZ", "*"},
       {"ATE0", "*"},
       {"ATH1", "OK\r\r>"},
       {"0101", "7E8 06 41 01 81 07 65 00\r\r>"},
       {"03", "7E8 04 43 01 03 00\r7E9 02 43 00\r\r>"},
       {"04", "7E8 01 44\r7E9 01 44\r\r>"},
       {"03", "7E8 02 43 00\r7E9 02 43 00\r\r>"}});
}

TEST_F(ElmApplicationTest, ReadsTheVin) {
  Run({{"ATE0", "*"},
       {"0902",
        "014\r0: 49 02 01 54 56 58\r1: 53 4D 30 30 41 30 52\r2: 4E 30 30 33 39 36 35\r\r>"}});
}

}  // namespace
}  // namespace tarvex::sim
