// The command interpreter: the ATE, ATL, ATS and ATH switches, the answer forms and the
// multi-line answer of a long response.
#include "sim/elm_interpreter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/table_model.h"

namespace tarvex::testing {
namespace {

struct ElmCase {
  const char* name;
  std::vector<std::string> setup;  // commands sent first, answers not looked at
  std::string command;
  std::string output;
};

class ElmFormsTest : public ::testing::TestWithParam<ElmCase> {};

TEST_P(ElmFormsTest, AnswersAsAnElm327Does) {
  auto model = std::make_shared<sim::TableModel>();
  // Answers at the single-frame limit: seven bytes with mode and PID, and eight.
  model->Set(0x01, 0x87, {0x00, 0x0C, 0x80, 0x0B, 0x40});
  model->Set(0x01, 0x9A, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
  sim::ElmInterpreter elm(model);
  for (const auto& command : GetParam().setup) elm.Execute(command, 0);
  EXPECT_EQ(elm.Execute(GetParam().command, 0), GetParam().output);
}

const char kVin[] = "014\r0: 49 02 01 54 56 58\r1: 53 4D 30 30 41 30 52\r2: 4E 30 30 33 39 36 35\r";

INSTANTIATE_TEST_SUITE_P(
    Forms, ElmFormsTest,
    ::testing::Values(
        ElmCase{"EchoOnByDefault", {}, "010D", "010D\r41 0D 32\r\r>"},
        ElmCase{"EchoOff", {"ATE0"}, "010D", "41 0D 32\r\r>"},
        ElmCase{"EchoBackOn", {"ATE0", "ATE1"}, "010D", "010D\r41 0D 32\r\r>"},
        ElmCase{"EchoOffAnswerStillEchoed", {}, "ATE0", "ATE0\rOK\r\r>"},
        ElmCase{"LineFeedsOn", {"ATE0", "ATL1"}, "010D", "41 0D 32\r\n\r\n>"},
        ElmCase{"LineFeedsOff", {"ATE0", "ATL1", "ATL0"}, "010D", "41 0D 32\r\r>"},
        ElmCase{"SpacesOff", {"ATE0", "ATS0"}, "010C", "410C1AF8\r\r>"},
        ElmCase{"SpacesOn", {"ATE0", "ATS0", "ATS1"}, "010C", "41 0C 1A F8\r\r>"},
        ElmCase{"HeadersOn", {"ATE0", "ATH1"}, "010D", "7E8 03 41 0D 32\r\r>"},
        ElmCase{"HeadersOnSpacesOff", {"ATE0", "ATH1", "ATS0"}, "010D", "7E803410D32\r\r>"},
        ElmCase{"HeadersOff", {"ATE0", "ATH1", "ATH0"}, "010D", "41 0D 32\r\r>"},
        ElmCase{"LowerCaseAndSpaces", {"ate0"}, "01 0d", "41 0D 32\r\r>"},
        ElmCase{"NulsIgnored", {"ATE0"}, std::string("AT\0I\0\0", 6), "ELM327 v1.5\r\r>"},
        ElmCase{"ResetBanner", {"ATE0"}, "ATZ", "\rELM327 v1.5\r\r>"},
        ElmCase{"ResetRestoresDefaults", {"ATE0", "ATS0", "ATZ"}, "010D", "010D\r41 0D 32\r\r>"},
        ElmCase{"OtherAtIsOk", {"ATE0"}, "ATSP6", "OK\r\r>"},
        ElmCase{"UnknownCommand", {"ATE0"}, "HELLO", "?\r\r>"},
        ElmCase{"OddHexDigits", {"ATE0"}, "010", "?\r\r>"},
        ElmCase{"Unsupported", {"ATE0"}, "0142", "NO DATA\r\r>"},
        ElmCase{"EmptyLineRepeats", {"ATE0", "010D"}, "", "41 0D 32\r\r>"},
        ElmCase{"SevenBytesInOneFrame", {"ATE0"}, "0187", "41 87 00 0C 80 0B 40\r\r>"},
        ElmCase{"SevenBytesInOneFrameWithHeaders",
                {"ATE0", "ATH1"},
                "0187",
                "7E8 07 41 87 00 0C 80 0B 40\r\r>"},
        ElmCase{
            "EightBytesInTwoFrames", {"ATE0"}, "019A", "008\r0: 41 9A 11 22 33 44\r1: 55 66\r\r>"},
        ElmCase{"EightBytesInTwoFramesWithHeaders",
                {"ATE0", "ATH1"},
                "019A",
                "7E8 10 08 41 9A 11 22 33 44\r7E8 21 55 66\r\r>"},
        ElmCase{"VinMultiLine", {"ATE0"}, "0902", std::string(kVin) + "\r>"},
        ElmCase{"VinWithHeaders",
                {"ATE0", "ATH1"},
                "0902",
                "7E8 10 14 49 02 01 54 56 58\r7E8 21 53 4D 30 30 41 30 52\r"
                "7E8 22 4E 30 30 33 39 36 35\r\r>"},
        ElmCase{"VinWithoutSpaces",
                {"ATE0", "ATS0"},
                "0902",
                "014\r0:490201545658\r1:534D3030413052\r2:4E303033393635\r\r>"}),
    [](const auto& test) { return std::string(test.param.name); });

// Transcripts per command family: each line and the answer it gets, echo off.
struct Transcript {
  const char* name;
  std::vector<std::pair<std::string, std::string>> steps;
};

class ElmCommandFamilyTest : public ::testing::TestWithParam<Transcript> {};

TEST_P(ElmCommandFamilyTest, AnswersEachLine) {
  sim::ElmInterpreter elm(std::make_shared<sim::TableModel>());
  elm.Execute("ATE0", 0);
  for (const auto& [line, answer] : GetParam().steps) {
    EXPECT_EQ(elm.Execute(line, 0), answer) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Families, ElmCommandFamilyTest,
    ::testing::Values(Transcript{"Identification",
                                 {{"ATI", "ELM327 v1.5\r\r>"},
                                  {"AT@1", "Tarvex virtual vehicle\r\r>"},
                                  {"ATRV", "12.6V\r\r>"},
                                  {"ATWS", "\rELM327 v1.5\r\r>"}}},
                      Transcript{"ResetAndDefaults",
                                 {{"ATL1", "OK\r\n\r\n>"},
                                  {"ATD", "OK\r\r>"},
                                  {"ATE0", "ATE0\rOK\r\r>"},
                                  {"ATSP3", "OK\r\r>"},
                                  {"ATZ", "\rELM327 v1.5\r\r>"},
                                  {"ATE0", "ATE0\rOK\r\r>"},
                                  {"ATDPN", "6\r\r>"}}},
                      Transcript{"Protocols",
                                 {{"ATDP", "ISO 15765-4 (CAN 11/500)\r\r>"},
                                  {"ATDPN", "6\r\r>"},
                                  {"ATSP0", "OK\r\r>"},
                                  {"ATDP", "AUTO\r\r>"},
                                  {"ATDPN", "A0\r\r>"},
                                  {"0142", "SEARCHING...\rUNABLE TO CONNECT\r\r>"},
                                  {"010D", "SEARCHING...\r41 0D 32\r\r>"},
                                  {"010D", "41 0D 32\r\r>"},
                                  {"ATDP", "AUTO, ISO 15765-4 (CAN 11/500)\r\r>"},
                                  {"ATDPN", "A6\r\r>"},
                                  {"ATTP A8", "OK\r\r>"},
                                  {"ATDPN", "A0\r\r>"},
                                  {"ATSP1", "OK\r\r>"},
                                  {"ATDP", "SAE J1850 PWM\r\r>"},
                                  {"010D", "NO DATA\r\r>"},
                                  {"ATSP4", "OK\r\r>"},
                                  {"010D", "BUS INIT: ...ERROR\r\r>"},
                                  {"ATTP9", "OK\r\r>"},
                                  {"ATDP", "ISO 15765-4 (CAN 29/250)\r\r>"},
                                  {"010D", "CAN ERROR\r\r>"},
                                  {"ATSPD", "?\r\r>"},
                                  {"ATSP", "?\r\r>"},
                                  {"ATSP6", "OK\r\r>"},
                                  {"010D", "41 0D 32\r\r>"}}},
                      Transcript{"HeaderAndReceiveFilter",
                                 {{"ATH1", "OK\r\r>"},
                                  {"ATCRA 7E9", "OK\r\r>"},
                                  {"010D", "NO DATA\r\r>"},
                                  {"ATCRA7EX", "OK\r\r>"},
                                  {"010D", "7E8 03 41 0D 32\r\r>"},
                                  {"ATCRA", "OK\r\r>"},
                                  {"010D", "7E8 03 41 0D 32\r\r>"},
                                  {"ATCRA 18DAF110", "OK\r\r>"},
                                  {"010D", "NO DATA\r\r>"},
                                  {"ATCRA7E", "?\r\r>"},
                                  {"ATSH 7E0", "OK\r\r>"},
                                  {"ATSH800", "?\r\r>"},
                                  {"ATSH7E", "?\r\r>"}}},
                      Transcript{"AutomaticFormatting",
                                 {{"ATCAF0", "OK\r\r>"},
                                  {"010D", "03 41 0D 32\r\r>"},
                                  {"0902",
                                   "10 14 49 02 01 54 56 58\r21 53 4D 30 30 41 30 52\r"
                                   "22 4E 30 30 33 39 36 35\r\r>"},
                                  {"ATCAF1", "OK\r\r>"},
                                  {"010D", "41 0D 32\r\r>"}}},
                      Transcript{"AcceptedWithoutEffect",
                                 {{"ATST FF", "OK\r\r>"},
                                  {"ATST0", "OK\r\r>"},
                                  {"ATAT2", "OK\r\r>"},
                                  {"ATAT3", "?\r\r>"},
                                  {"ATM0", "OK\r\r>"},
                                  {"ATAL", "OK\r\r>"},
                                  {"ATCFC1", "OK\r\r>"},
                                  {"ATD1", "OK\r\r>"},
                                  {"ATPC", "OK\r\r>"},
                                  {"ATIB10", "OK\r\r>"},
                                  {"ATFCSH7E0", "OK\r\r>"},
                                  {"ATFCSD300000", "OK\r\r>"},
                                  {"ATFCSM1", "OK\r\r>"},
                                  {"010D", "41 0D 32\r\r>"}}},
                      Transcript{"NotUnderstood",
                                 {{"ATXYZ", "?\r\r>"},
                                  {"ATE2", "?\r\r>"},
                                  {"ATMA", "?\r\r>"},
                                  {"ATBRD23", "?\r\r>"},
                                  {"AT", "?\r\r>"},
                                  {"ATIX", "?\r\r>"},
                                  {"01GG", "?\r\r>"},
                                  {"", "?\r\r>"}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(ElmInterpreter, PidErrorReplacesTheDataUntilRemoved) {
  sim::ElmInterpreter elm(std::make_shared<sim::TableModel>());
  elm.Execute("ATE0", 0);
  elm.SetPidError(0x01, 0x0D, "CAN ERROR");
  EXPECT_EQ(elm.Execute("010D", 0), "CAN ERROR\r\r>");
  EXPECT_EQ(elm.Execute("010C", 0), "41 0C 1A F8\r\r>");
  elm.SetPidError(0x01, 0x0D, "");
  EXPECT_EQ(elm.Execute("010D", 0), "41 0D 32\r\r>");
}

TEST(TableModel, DerivesThePidSupportBitmaps) {
  sim::TableModel model;
  std::vector<uint8_t> data;
  ASSERT_TRUE(model.Answer(0x01, 0x00, 0, data));
  // PIDs 04 05 0B 0C 0D 0F 10 11 1F and the next range.
  EXPECT_EQ(data, (std::vector<uint8_t>{0x18, 0x3B, 0x80, 0x03}));
  EXPECT_FALSE(model.Answer(0x01, 0x60, 0, data));
  model.Remove(0x01, 0x0D);
  EXPECT_FALSE(model.Answer(0x01, 0x0D, 0, data));
}

}  // namespace
}  // namespace tarvex::testing
