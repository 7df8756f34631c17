// The vehicle's diagnostic services through the device core's ECU set, against the drive
// cycle's timeline: before, at and after a trouble code appears, after a clear and after the
// fault heals; UDS sessions, data, codes and security access with their negative responses.
#include "device/core/ecu_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device/core/diagnostic_setup.h"
#include "device/core/drive_cycle_model.h"

namespace tarvex::testing {
namespace {

using device::DtcDefinition;
using device::EcuIndex;

constexpr uint16_t kFunctional = 0x7DF;
constexpr uint16_t kEngine = 0x7E0;
constexpr uint16_t kTransmission = 0x7E1;

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Each answer as "7E8:4301 0300" style text: the responder, a colon, the bytes in hex.
class Collect final : public device::ResponseSink {
 public:
  void Response(uint16_t id, const uint8_t* bytes, size_t length) override {
    char text[8];
    std::snprintf(text, sizeof text, "%03X:", id);
    std::string line = text;
    for (size_t i = 0; i < length; ++i) {
      std::snprintf(text, sizeof text, "%02X", bytes[i]);
      line += text;
    }
    lines.push_back(line);
  }
  void Text(const char* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// A vehicle whose cycle starts at time 0.
struct Vehicle {
  explicit Vehicle(std::vector<DtcDefinition> codes, std::vector<device::DidDefinition> dids = {})
      : dtcs(std::move(codes)), didList(std::move(dids)), model({}, 0), ecus(model, setup) {
    setup.dtcs = dtcs.data();
    setup.dtcCount = dtcs.size();
    setup.dids = didList.data();
    setup.didCount = didList.size();
  }
  std::vector<std::string> Send(uint16_t id, const std::string& hex, uint32_t atMs) {
    const std::vector<uint8_t> request = FromHex(hex);
    Collect sink;
    ecus.Request(id, request.data(), request.size(), atMs, scratch, sizeof scratch, sink);
    return sink.lines;
  }
  std::vector<DtcDefinition> dtcs;
  std::vector<device::DidDefinition> didList;
  device::DiagnosticSetup setup;
  device::DriveCycleModel model;
  device::EcuSet ecus;
  uint8_t scratch[512];
};

DtcDefinition Misfire() {
  DtcDefinition dtc;
  dtc.code = 0x0300;  // P0300
  dtc.atS = 60;
  dtc.pendingS = 5;
  dtc.mil = true;
  dtc.healS = 150;
  return dtc;
}

DtcDefinition TransmissionCode() {
  DtcDefinition dtc;
  dtc.code = 0x0700;  // P0700
  dtc.ecu = EcuIndex::kTransmission;
  dtc.atS = 30;
  return dtc;
}

using Lines = std::vector<std::string>;

struct TimelineStep {
  uint32_t atS;
  uint16_t id;
  const char* request;
  Lines expected;
};

// One vehicle walked through the misfire's life: the table's steps run in order.
TEST(EcuSetTimeline, CodesFreezeFrameAndStatusFollowTheMisfire) {
  Vehicle v({Misfire(), TransmissionCode()});
  const TimelineStep steps[] = {
      // Before: nothing stored, the status as a vehicle without faults gives it.
      {59, kEngine, "03", {"7E8:4300"}},
      {59, kEngine, "07", {"7E8:4700"}},
      {59, kEngine, "0101", {"7E8:410100076500"}},
      {59, kEngine, "020200", {"7E8:4202000000"}},
      // At 60 s the misfire appears: pending, not yet confirmed.
      {60, kEngine, "07", {"7E8:47010300"}},
      {60, kEngine, "03", {"7E8:4300"}},
      {60, kEngine, "0A", {"7E8:4A00"}},
      // Confirmed after its 5 s: the MIL, a permanent code, the freeze frame.
      {65, kEngine, "03", {"7E8:43010300"}},
      {65, kEngine, "0A", {"7E8:4A010300"}},
      {65, kEngine, "0101", {"7E8:410181076500"}},
      {65, kEngine, "020200", {"7E8:4202000300"}},
      {65, kEngine, "020D00", {"7E8:420D0000"}},  // standing at idle when it froze
      {65, kEngine, "014D", {"7E8:414D0000"}},
      {140, kEngine, "014D", {"7E8:414D0001"}},
      {140, kFunctional, "0101", {"7E8:410181076500"}},  // the transmission keeps quiet
      {140, kTransmission, "0101", {"7E9:410101040000"}},
      // Healed at 150 s: no longer pending, MIL off, permanent code gone, confirmed kept.
      {186, kEngine, "07", {"7E8:4700"}},
      {186, kEngine, "0A", {"7E8:4A00"}},
      {186, kEngine, "03", {"7E8:43010300"}},
      {186, kEngine, "0101", {"7E8:410101076500"}},
      // Both ECUs answer a functional mode 03, each on its own.
      {186, kFunctional, "03", {"7E8:43010300", "7E9:43010700"}},
      // The functional clear: every ECU clears and acknowledges.
      {200, kFunctional, "04", {"7E8:44", "7E9:44"}},
      {200, kEngine, "03", {"7E8:4300"}},
      {200, kEngine, "020200", {"7E8:4202000000"}},
      {200, kEngine, "0130", {"7E8:413000"}},
      {200, kEngine, "0131", {"7E8:41310000"}},
      {200, kEngine, "014E", {"7E8:414E0000"}},
      {200, kEngine, "0121", {"7E8:41210000"}},
      {200, kEngine, "014D", {"7E8:414D0000"}},
      // The monitors have not run since the clear.
      {200, kEngine, "0101", {"7E8:410100076565"}},
      // The transmission's fault is still there: found again at the next test.
      {200, kTransmission, "03", {"7E9:4300"}},
      {201, kTransmission, "03", {"7E9:43010700"}},
      {800, kEngine, "0101", {"7E8:410100076500"}},
      {800, kEngine, "014E", {"7E8:414E000A"}},
  };
  for (const TimelineStep& step : steps) {
    EXPECT_EQ(v.Send(step.id, step.request, step.atS * 1000), step.expected)
        << step.request << " at " << step.atS << " s";
  }
}

TEST(EcuSetTimeline, MilCountersGrowOnlyWhileTheMilIsOn) {
  Vehicle v({Misfire()});
  const auto distance = [&](uint32_t atS) {
    const Lines lines = v.Send(kEngine, "0121", atS * 1000);
    return lines.size() == 1 ? std::stoul(lines[0].substr(8), nullptr, 16) : 99999ul;
  };
  EXPECT_EQ(distance(64), 0u);
  const unsigned long atHeal = distance(150);
  EXPECT_GT(atHeal, 0u);  // driven between 65 s and 150 s
  EXPECT_EQ(distance(400), atHeal);
}

TEST(EcuSetTimeline, PermanentCodeOutlivesTheClearWhileItsFaultIsThere) {
  DtcDefinition lean;
  lean.code = 0x0171;
  lean.atS = 10;
  lean.mil = true;
  Vehicle v({lean});
  EXPECT_EQ(v.Send(kEngine, "04", 20000), Lines{"7E8:44"});
  EXPECT_EQ(v.Send(kEngine, "0A", 20000), Lines{"7E8:4A010171"});
  EXPECT_EQ(v.Send(kEngine, "03", 20000), Lines{"7E8:4300"});
  EXPECT_EQ(v.Send(kEngine, "03", 21000), Lines{"7E8:43010171"});
}

TEST(EcuSetTimeline, ConditionCodeFollowsTheValue) {
  DtcDefinition hot;
  hot.code = 0x0217;
  hot.onCondition = true;
  hot.quantity = device::Quantity::kCoolantC;
  hot.limit = 60;
  Vehicle v({hot});
  // From 18 degC towards 90 degC with a 240 s time constant: above 60 degC after about 200 s.
  EXPECT_EQ(v.Send(kEngine, "03", 150000), Lines{"7E8:4300"});
  EXPECT_EQ(v.Send(kEngine, "03", 300000), Lines{"7E8:43010217"});
}

TEST(EcuSetTimeline, VehicleWithoutCodesAnswersAsBefore) {
  Vehicle v({});
  const struct {
    const char* request;
    Lines expected;
  } cases[] = {
      {"0101", {"7E8:410100076500"}}, {"0130", {"7E8:41300C"}},   {"0121", {"7E8:41210000"}},
      {"014D", {"7E8:414D0000"}},     {"014E", {"7E8:414E0258"}}, {"03", {"7E8:4300", "7E9:4300"}},
      {"0900", {"7E8:490054400000"}},
  };
  for (const auto& c : cases) EXPECT_EQ(v.Send(kFunctional, c.request, 0), c.expected) << c.request;
}

std::string TextHex(const char* text, size_t length) {
  std::string hex;
  char digits[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<uint8_t>(text[i]));
    hex += digits;
  }
  return hex;
}

TEST(EcuSetObd, VehicleInformationOfBothEcus) {
  Vehicle v({});
  const struct {
    uint16_t id;
    const char* request;
    std::string expected;
  } cases[] = {
      {kEngine, "0904", "7E8:490401" + TextHex("TVXE1042CAL00017", 16)},
      {kEngine, "0906", "7E8:4906015A17C3E9"},
      {kEngine, "090A", "7E8:490A01" + TextHex("ECM\0-EngineControl\0\0", 20)},
      {kTransmission, "0900", "7E9:490014400000"},
      {kTransmission, "0904", "7E9:490401" + TextHex("TVXT2010CAL00004", 16)},
      {kTransmission, "090A", "7E9:490A01" + TextHex("TCM\0-TransmissionCtl", 20)},
      {kEngine, "0902", "7E8:490201" + TextHex("TVXSM00A0RN003965", 17)},
  };
  for (const auto& c : cases) EXPECT_EQ(v.Send(c.id, c.request, 0), Lines{c.expected}) << c.request;
  // The VIN is the engine's alone; a functional request for it gets one answer.
  EXPECT_EQ(v.Send(kFunctional, "0902", 0).size(), 1u);
  EXPECT_EQ(v.Send(kTransmission, "0902", 0), Lines{});
}

TEST(EcuSetObd, SeveralPidsInOneRequestAndUnknownOnesLeftOut) {
  Vehicle v({});
  EXPECT_EQ(v.Send(kEngine, "010D05FF", 0), Lines{"7E8:410D00053A"});
  EXPECT_EQ(v.Send(kEngine, "01FF", 0), Lines{});
  EXPECT_EQ(v.Send(kEngine, "05", 0), Lines{});
  EXPECT_EQ(v.Send(0x7E5, "0100", 0), Lines{});
}

const uint8_t kPlainDid[] = {0x31, 0x32, 0x33};
const uint8_t kSecretDid[] = {0xC0, 0xDE};
const uint8_t kSlowDid[] = {0x42};

std::vector<device::DidDefinition> ScenarioDids() {
  return {
      {EcuIndex::kEngine, 0xF1A0, kPlainDid, sizeof kPlainDid, false, 0},
      {EcuIndex::kEngine, 0xF1A1, kSecretDid, sizeof kSecretDid, true, 0},
      {EcuIndex::kEngine, 0xF1A2, kSlowDid, sizeof kSlowDid, false, 4500},
      {EcuIndex::kTransmission, 0xF1A0, kSlowDid, sizeof kSlowDid, false, 0},
  };
}

struct UdsStep {
  uint32_t atMs;
  uint16_t id;
  const char* request;
};

struct UdsCase {
  const char* name;
  std::vector<UdsStep> before;  // answers not looked at
  UdsStep step;
  Lines expected;
};

class EcuSetUds : public ::testing::TestWithParam<UdsCase> {};

TEST_P(EcuSetUds, AnswersAsAnIso14229EcuDoes) {
  Vehicle v({Misfire(), TransmissionCode()}, ScenarioDids());
  for (const UdsStep& s : GetParam().before) v.Send(s.id, s.request, s.atMs);
  const UdsStep& s = GetParam().step;
  EXPECT_EQ(v.Send(s.id, s.request, s.atMs), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Services, EcuSetUds,
    ::testing::Values(
        UdsCase{"DefaultSession", {}, {0, kEngine, "1001"}, {"7E8:5001003201F4"}},
        UdsCase{"ExtendedSession", {}, {0, kEngine, "1003"}, {"7E8:5003003201F4"}},
        UdsCase{"SessionSuppressed", {}, {0, kEngine, "1083"}, {}},
        UdsCase{"ProgrammingRefused", {}, {0, kEngine, "1002"}, {"7E8:7F1022"}},
        UdsCase{"UnknownSession", {}, {0, kEngine, "1005"}, {"7E8:7F1012"}},
        UdsCase{"SessionBadLength", {}, {0, kEngine, "100301"}, {"7E8:7F1013"}},
        UdsCase{"TesterPresent", {}, {0, kEngine, "3E00"}, {"7E8:7E00"}},
        UdsCase{"TesterPresentSuppressed", {}, {0, kEngine, "3E80"}, {}},
        UdsCase{"TesterPresentBothEcus", {}, {0, kFunctional, "3E00"}, {"7E8:7E00", "7E9:7E00"}},
        UdsCase{"TesterPresentBadSub", {}, {0, kEngine, "3E01"}, {"7E8:7F3E12"}},
        UdsCase{"UnknownService", {}, {0, kEngine, "2EF1A000"}, {"7E8:7F2E11"}},
        UdsCase{"UnknownServiceFunctionalQuiet", {}, {0, kFunctional, "2EF1A000"}, {}},
        UdsCase{"ReadVinAndSoftware",
                {},
                {0, kEngine, "22F190F195"},
                {"7E8:62F190545658534D30304130524E303033393635F19545312E30342E32"}},
        UdsCase{"ReadScenarioDid", {}, {0, kEngine, "22F1A0"}, {"7E8:62F1A0313233"}},
        UdsCase{"ReadTransmissionOwnDid", {}, {0, kTransmission, "22F1A0"}, {"7E9:62F1A042"}},
        UdsCase{"ReadUnknownDid", {}, {0, kEngine, "221234"}, {"7E8:7F2231"}},
        UdsCase{"ReadUnknownAmongKnown", {}, {0, kEngine, "221234F1A0"}, {"7E8:62F1A0313233"}},
        UdsCase{"ReadOddLength", {}, {0, kEngine, "22F1"}, {"7E8:7F2213"}},
        UdsCase{"ReadSecuredLocked", {}, {0, kEngine, "22F1A1"}, {"7E8:7F2233"}},
        UdsCase{"ReadSlowDid",
                {},
                {0, kEngine, "22F1A2"},
                {"7E8:7F2278", "7E8:7F2278", "7E8:7F2278", "7E8:62F1A242"}},
        UdsCase{"CodeCountByMask", {}, {70000, kEngine, "190108"}, {"7E8:5901FF010001"}},
        UdsCase{"CodesByMaskConfirmed", {}, {70000, kEngine, "190208"}, {"7E8:5902FF030000AF"}},
        UdsCase{"CodesByMaskNoneMatch", {}, {61000, kEngine, "190208"}, {"7E8:5902FF"}},
        UdsCase{
            "CodesPendingBeforeConfirmed", {}, {61000, kEngine, "190204"}, {"7E8:5902FF03000027"}},
        UdsCase{"CodesAfterHeal", {}, {200000, kEngine, "1902FF"}, {"7E8:5902FF0300002A"}},
        UdsCase{"CodesBadSub", {}, {0, kEngine, "1906FF"}, {"7E8:7F1912"}},
        UdsCase{"CodesBadLength", {}, {0, kEngine, "1902"}, {"7E8:7F1913"}},
        UdsCase{"ClearWhileStanding",
                {{65000, kEngine, "190208"}},
                {66000, kEngine, "14FFFFFF"},
                {"7E8:54"}},
        UdsCase{"ClearedCodesGone",
                {{175000, kEngine, "14FFFFFF"}},
                {175000, kEngine, "190208"},
                {"7E8:5902FF"}},
        UdsCase{"ClearWhileDriving", {}, {25000, kEngine, "14FFFFFF"}, {"7E8:7F1422"}},
        UdsCase{"ClearOneGroup", {}, {0, kEngine, "14000300"}, {"7E8:7F1431"}},
        UdsCase{"ClearBadLength", {}, {0, kEngine, "14FFFF"}, {"7E8:7F1413"}},
        UdsCase{"SeedInDefaultSession", {}, {0, kEngine, "2701"}, {"7E8:7F277F"}},
        UdsCase{
            "KeyWithoutSeed", {{0, kEngine, "1003"}}, {0, kEngine, "270200000000"}, {"7E8:7F2724"}},
        UdsCase{"WrongKey",
                {{0, kEngine, "1003"}, {0, kEngine, "2701"}},
                {0, kEngine, "270200000000"},
                {"7E8:7F2735"}},
        UdsCase{"ThirdWrongKeyLocksOut",
                {{0, kEngine, "1003"},
                 {0, kEngine, "2701"},
                 {0, kEngine, "270200000000"},
                 {0, kEngine, "2701"},
                 {0, kEngine, "270200000000"},
                 {0, kEngine, "2701"}},
                {0, kEngine, "270200000000"},
                {"7E8:7F2736"}},
        UdsCase{"LockedOutSeedRefused",
                {{0, kEngine, "1003"},
                 {0, kEngine, "2701"},
                 {0, kEngine, "270200000000"},
                 {0, kEngine, "2701"},
                 {0, kEngine, "270200000000"},
                 {0, kEngine, "2701"},
                 {0, kEngine, "270200000000"}},
                {1000, kEngine, "2701"},
                {"7E8:7F2737"}},
        UdsCase{
            "SessionEndsAfterS3", {{0, kEngine, "1003"}}, {5001, kEngine, "2701"}, {"7E8:7F277F"}}),
    [](const ::testing::TestParamInfo<UdsCase>& param) { return std::string(param.param.name); });

// The seed, and the key computed from it by the rule, unlock the secured identifier.
TEST(EcuSetSecurity, KeyFromTheRuleUnlocksAndASessionChangeLocksAgain) {
  for (const bool scenarioRule : {false, true}) {
    Vehicle v({}, ScenarioDids());
    if (scenarioRule) {
      v.setup.keySteps[0] = {device::KeyStep::Op::kXor, 0x11223344};
      v.setup.keySteps[1] = {device::KeyStep::Op::kRotateLeft, 8};
      v.setup.keySteps[2] = {device::KeyStep::Op::kAdd, 1};
      v.setup.keySteps[3] = {device::KeyStep::Op::kNot, 0};
      v.setup.keyStepCount = 4;
    }
    v.Send(kEngine, "1003", 0);
    const Lines seed = v.Send(kEngine, "2701", 100);
    ASSERT_EQ(seed.size(), 1u);
    ASSERT_EQ(seed[0].substr(0, 8), "7E8:6701");
    const uint32_t value = static_cast<uint32_t>(std::stoul(seed[0].substr(8), nullptr, 16));
    ASSERT_NE(value, 0u);
    uint32_t key = value ^ 0x5A5AA5A5u;
    if (scenarioRule) {
      key = value ^ 0x11223344u;
      key = key << 8 | key >> 24;
      key = ~(key + 1);
    }
    char request[16];
    std::snprintf(request, sizeof request, "2702%08X", key);
    EXPECT_EQ(v.Send(kEngine, request, 200), Lines{"7E8:6702"});
    EXPECT_EQ(v.Send(kEngine, "22F1A1", 300), Lines{"7E8:62F1A1C0DE"});
    // Unlocked: the seed reads zero.
    EXPECT_EQ(v.Send(kEngine, "2701", 400), Lines{"7E8:670100000000"});
    v.Send(kEngine, "1001", 500);
    EXPECT_EQ(v.Send(kEngine, "22F1A1", 600), Lines{"7E8:7F2233"});
  }
}

TEST(EcuSetSecurity, TesterPresentKeepsTheSessionPastS3) {
  Vehicle v({});
  v.Send(kEngine, "1003", 0);
  v.Send(kEngine, "3E80", 4000);
  v.Send(kEngine, "3E80", 8000);
  const Lines seed = v.Send(kEngine, "2701", 12000);
  ASSERT_EQ(seed.size(), 1u);
  EXPECT_EQ(seed[0].substr(0, 8), "7E8:6701");
}

}  // namespace
}  // namespace tarvex::testing
