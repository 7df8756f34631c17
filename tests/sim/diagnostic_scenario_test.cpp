// The trouble codes, identifiers and key rule of a scenario, and the ELM327 text of the
// diagnostic services over two ECUs: any-length requests, the response count, multi-frame and
// several-ECU answers with and without headers, ATSH, negative responses and NO DATA.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/drive_cycle_model.h"
#include "sim/elm_interpreter.h"
#include "sim/scenario.h"

namespace tarvex::sim {
namespace {

// By 70 s this scenario has P0300 and U0100 confirmed on the engine and P0700 pending on the
// transmission. Its identifiers include a five-byte text answered after 2500 ms and a secured one,
// and its key rule has four steps.
const char kScenario[] =
    "[dtcs]\n"
    "P0300 = at=60 pending_s=5 mil heal=150\n"
    "P0217 = when=coolant_c>60, ecu=engine\n"
    "P0700 = ecu=transmission at=30 pending_only\n"
    "U0100 = at=0 mil=off\n"
    "[dids]\n"
    "F1A0 = 31 32 33\n"
    "transmission.F1A0 = \"GEARS\" delay_ms=2500\n"
    "engine.F1A1 = C0 DE secured\n"
    "[uds]\n"
    "security_key = xor 11223344, rol 8, add 1, not\n";

// The parsed fields mirror the text: a when= clause makes the code conditional, with its quantity,
// limit and direction, and pending_only clears confirms.
TEST(DiagnosticScenario, ReadsCodesIdentifiersAndKeyRule) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(ParseScenario(kScenario, s, error)) << error;
  ASSERT_EQ(s.dtcs.size(), 4u);
  EXPECT_EQ(s.dtcs[0].code, 0x0300);
  EXPECT_EQ(s.dtcs[0].atS, 60u);
  EXPECT_EQ(s.dtcs[0].pendingS, 5u);
  EXPECT_TRUE(s.dtcs[0].mil);
  EXPECT_EQ(s.dtcs[0].healS, 150u);
  EXPECT_TRUE(s.dtcs[1].onCondition);
  EXPECT_EQ(s.dtcs[1].quantity, device::Quantity::kCoolantC);
  EXPECT_DOUBLE_EQ(s.dtcs[1].limit, 60);
  EXPECT_FALSE(s.dtcs[1].below);
  EXPECT_EQ(s.dtcs[2].ecu, device::EcuIndex::kTransmission);
  EXPECT_FALSE(s.dtcs[2].confirms);
  // U0100 gives 0xC100: U puts 3 in the top two bits, and the digits 0, 1, 0, 0 fill the rest.
  EXPECT_EQ(s.dtcs[3].code, 0xC100);
  EXPECT_FALSE(s.dtcs[3].mil);
  ASSERT_EQ(s.dids.size(), 3u);
  EXPECT_EQ(s.dids[1].ecu, device::EcuIndex::kTransmission);
  EXPECT_EQ(s.dids[1].data, (std::vector<uint8_t>{'G', 'E', 'A', 'R', 'S'}));
  EXPECT_EQ(s.dids[1].delayMs, 2500u);
  EXPECT_TRUE(s.dids[2].secured);
  ASSERT_EQ(s.keySteps.size(), 4u);
  EXPECT_EQ(s.keySteps[1].op, device::KeyStep::Op::kRotateLeft);
  EXPECT_EQ(s.keySteps[1].value, 8u);
}

// The letter sets the top two bits (P 0, C 1, B 2, U 3) and the first digit, 0 to 3, sets the next
// two. So C0035 is 0x4000 | 0x35 = 0x4035, and B1A2F is 0x8000 | 0x1000 | 0xA2F = 0x9A2F.
TEST(DiagnosticScenario, CodeTextsBothWays) {
  const struct {
    const char* text;
    uint16_t code;
  } cases[] = {{"P0300", 0x0300}, {"C0035", 0x4035}, {"B1A2F", 0x9A2F}, {"U3FFF", 0xFFFF}};
  for (const auto& c : cases) {
    uint16_t code = 0;
    EXPECT_TRUE(ParseDtcCode(c.text, code)) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(DtcCodeText(c.code), c.text);
  }
  uint16_t code = 0;
  // P4300 fails because the digit after the letter has only two bits; the others fail on the
  // letter, the length or a non-hex digit.
  for (const char* bad : {"P4300", "X0300", "P030", "P03000", "P03G0", ""}) {
    EXPECT_FALSE(ParseDtcCode(bad, code)) << bad;
  }
}

TEST(DiagnosticScenario, RefusesMalformedLines) {
  const char* const bad[] = {
      "[dtcs]\nP0300 = mil\n",                        // no time or condition
      "[dtcs]\nP0300 = at=-1\n",                      // negative time
      "[dtcs]\nP0300 = at=5 ecu=body\n",              // unknown ECU
      "[dtcs]\nP0300 = when=boost>1\n",               // unknown quantity
      "[dtcs]\nP0300 = when=coolant_c\n",             // no comparison
      "[dtcs]\nP0300 = at=5 heal=0\n",                // healing at the start
      "[dtcs]\nQ0300 = at=5\n",                       // not a code
      "[dtcs]\nP0300 = at=5 colour=red\n",            // unknown word
      "[dids]\nF1A = 01\n",                           // short identifier
      "[dids]\nbody.F1A0 = 01\n",                     // unknown ECU
      "[dids]\nF1A0 = 0\n",                           // half a byte
      "[dids]\nF1A0 = \"open\n",                      // unclosed text
      "[dids]\nF1A0 = 01 delay_ms=99999\n",           // delay too long
      "[uds]\nsecurity_key = xor\n",                  // no number
      "[uds]\nsecurity_key = mul 3\n",                // unknown step
      "[uds]\nsecurity_key = rol 40\n",               // rotation too far
      "[uds]\nsecurity_key = not not not not not\n",  // five steps
  };
  // Each text breaks the one rule named beside it, so a false result with a non-empty message
  // shows that rule is enforced.
  for (const char* text : bad) {
    Scenario s;
    std::string error;
    EXPECT_FALSE(ParseScenario(text, s, error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

// One ELM327 exchange: the setup commands run before the command under test, all at atMs, and
// output is the whole reply up to and including the prompt.
struct ElmCase {
  const char* name;
  std::vector<std::string> setup;
  uint32_t atMs;
  std::string command;
  std::string output;
};

// At 70 s, 03 gets one line per ECU, engine first with its two confirmed codes. ATH1 adds the
// sender id and a length byte, 06 for 43 02 03 00 C1 00. A last digit, as in 031, stops after that
// many replies, and 0 there is refused.
class DiagnosticElm : public ::testing::TestWithParam<ElmCase> {};

TEST_P(DiagnosticElm, AnswersAsAnElm327OnACanBusDoes) {
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(kScenario, scenario, error)) << error;
  // The model starts at tick 0, so atMs is also the time into the scenario; ATE0 turns echo off so
  // each reply begins with the answer itself.
  ElmInterpreter elm(std::make_shared<DriveCycleModel>(scenario, 0));
  elm.Execute("ATE0", 0);
  for (const std::string& command : GetParam().setup) elm.Execute(command, GetParam().atMs);
  EXPECT_EQ(elm.Execute(GetParam().command, GetParam().atMs), GetParam().output);
}

// A multi-frame reply without headers starts with a three-digit hex length and numbers its frames:
// 014 is 20 bytes, split 6 + 7 + 7. For 19 02, each code is three bytes plus a status byte, so 3 +
// 4 + 4 = 11 = 00B. The 2500 ms identifier is preceded by 7F 22 78 lines.
INSTANTIATE_TEST_SUITE_P(
    Text, DiagnosticElm,
    ::testing::Values(
        ElmCase{"OneByteRequest", {}, 70000, "03", "43 02 03 00 C1 00\r43 00\r\r>"},
        ElmCase{"PendingOnTheTransmission", {}, 70000, "07", "47 02 03 00 C1 00\r47 01 07 00\r\r>"},
        ElmCase{"Headers", {"ATH1"}, 70000, "03", "7E8 06 43 02 03 00 C1 00\r7E9 02 43 00\r\r>"},
        ElmCase{"ResponseCountDigit", {}, 70000, "031", "43 02 03 00 C1 00\r\r>"},
        ElmCase{"AtshChoosesTheEcu", {"ATSH7E1"}, 70000, "03", "43 00\r\r>"},
        ElmCase{"AtshBackToFunctional", {"ATSH7E1", "ATSH7DF"}, 70000, "3E00", "7E 00\r7E 00\r\r>"},
        ElmCase{"AtshBadDigits", {}, 0, "ATSH7G1", "?\r\r>"},
        ElmCase{"AtshReset", {"ATSH7E1", "ATZ", "ATE0"}, 0, "0100", "41 00 BE 3F A8 13\r\r>"},
        ElmCase{"NegativeResponseLine", {"ATSH7E0"}, 0, "221234", "7F 22 31\r\r>"},
        ElmCase{"NoEcuAnswers", {"ATSH7E5"}, 0, "0100", "NO DATA\r\r>"},
        ElmCase{"PendingBeforeTheSlowAnswer",
                {"ATSH7E1"},
                0,
                "22F1A0",
                "7F 22 78\r7F 22 78\r008\r0: 62 F1 A0 47 45 41\r1: 52 53\r\r>"},
        ElmCase{"MultiFrameWithoutHeaders",
                {"ATSH7E0"},
                0,
                "22F190",
                "014\r0: 62 F1 90 54 56 58\r1: 53 4D 30 30 41 30 52\r2: 4E 30 30 33 39 36 35\r\r>"},
        ElmCase{"MultiFrameWithHeaders",
                {"ATSH7E0", "ATH1"},
                0,
                "22F190",
                "7E8 10 14 62 F1 90 54 56 58\r7E8 21 53 4D 30 30 41 30 52\r"
                "7E8 22 4E 30 30 33 39 36 35\r\r>"},
        ElmCase{"UdsCodesByMask",
                {"ATSH7E0"},
                70000,
                "190208",
                "00B\r0: 59 02 FF 03 00 00\r1: AF C1 00 00 2F\r\r>"},
        // U0100 is confirmed first, at the start: the frame is its.
        ElmCase{"FreezeFrameCode", {}, 70000, "020200", "42 02 00 C1 00\r\r>"},
        ElmCase{"StatusWithMil", {}, 70000, "0101", "41 01 82 07 65 00\r\r>"},
        ElmCase{"ClearThenRead", {"04"}, 70000, "03", "43 00\r43 00\r\r>"},
        ElmCase{"OddDigitWithoutByte", {}, 0, "3", "?\r\r>"},
        ElmCase{"CountDigitZero",
                {},
                0,
                "0100"
                "0",
                "?\r\r>"}),
    [](const ::testing::TestParamInfo<ElmCase>& param) { return std::string(param.param.name); });

// A command sent at atMs and the full reply it must give; all steps share one interpreter, so an
// earlier clear shapes later answers.
struct Step {
  uint32_t atMs;
  const char* command;
  const char* output;
};

// Runs `steps` in order on a vehicle whose engine misfires from `misfireAtS` on.
void ExpectMisfireSteps(const std::vector<Step>& steps, int misfireAtS = 60) {
  Scenario scenario;
  std::string error;
  // Only at= and mil are given, so the code confirms with no pending wait; at 61 s, 0101 reports
  // 0x80 + 1 = 81.
  const std::string text = "[dtcs]\nP0300 = at=" + std::to_string(misfireAtS) + " mil\n";
  ASSERT_TRUE(ParseScenario(text, scenario, error)) << error;
  ElmInterpreter elm(std::make_shared<DriveCycleModel>(scenario, 0));
  elm.Execute("ATE0", 0);
  for (const Step& step : steps) {
    EXPECT_EQ(elm.Execute(step.command, step.atMs), step.output)
        << step.command << " at " << step.atMs << " ms";
  }
}

// The worked example of the scenario documentation, step by step.
TEST(DiagnosticScenario, MisfireAtSixtySecondsClearedByMode04) {
  // Before 60 s nothing is stored. At 61 s the code is confirmed and held in the freeze frame.
  // Mode 04 at 90 s empties 03 but not 0A, and by 91 s the ongoing misfire is pending again in 07.
  ExpectMisfireSteps({
      {30000, "03", "43 00\r43 00\r\r>"},
      {30000, "0101", "41 01 00 07 65 00\r\r>"},
      {61000, "03", "43 01 03 00\r43 00\r\r>"},
      {61000, "0101", "41 01 81 07 65 00\r\r>"},
      {61000, "020200", "42 02 00 03 00\r\r>"},
      {61000, "020D00", "42 0D 00 00\r\r>"},
      {61000, "0A", "4A 01 03 00\r4A 00\r\r>"},
      {90000, "04", "44\r44\r\r>"},
      {90000, "03", "43 00\r43 00\r\r>"},
      {90000, "0A", "4A 01 03 00\r4A 00\r\r>"},
      {91000, "07", "47 01 03 00\r47 00\r\r>"},
  });
}

// The codes are stepped on whole seconds; a clear late in one still holds for a second.
TEST(DiagnosticScenario, AFaultStillPresentIsFoundAgainASecondAfterTheClear) {
  // A clear at 90.999 s still hides the code at 91.001 s and in mode 07 at 91.999 s; only at 92 s
  // is it confirmed again.
  ExpectMisfireSteps({
      {90999, "04", "44\r44\r\r>"},
      {91001, "03", "43 00\r43 00\r\r>"},
      {91999, "07", "47 00\r47 00\r\r>"},
      {92000, "03", "43 01 03 00\r43 00\r\r>"},
  });
  // Without a clear, nothing holds the codes back: a misfire from the start is there at once.
  ExpectMisfireSteps({{0, "03", "43 01 03 00\r43 00\r\r>"}}, 0);
}

}  // namespace
}  // namespace tarvex::sim
