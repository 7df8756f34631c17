// The virtual vehicle's fault switches and report framing, seen through the link.
#include <string>

#include "link_fixture.h"
#include "wire/wire_constants.h"

namespace tarvex::testing {
namespace {

class VehicleTest : public LinkTest {
 protected:
  // Echo is turned off first, so every later answer in these tests holds only the reply; the ATE0
  // answer still carries its own echo because echo was on when it was sent.
  VehicleTest() {
    EXPECT_TRUE(Link().OpenHidLink());
    EXPECT_EQ(Command("ATE0"), "ATE0\rOK");
  }
  std::string Command(const std::string& command, uint32_t timeoutMs = 1000) {
    std::string answer;
    if (!Link().RunCommand(command, timeoutMs, answer)) return "<none>";
    return answer;
  }
};

TEST_F(VehicleTest, AWithheldAnswerArrivesBeforeTheNextOne) {
  // The 010D answer is held back: its own command gets nothing, the 010C command then receives the
  // late 010D answer, and an empty command waiting 500 ms collects the 010C answer.
  rig.vehicle->WithholdNextAnswer();
  EXPECT_EQ(Command("010D"), "<none>");
  EXPECT_EQ(Command("010C"), "41 0D 32");
  EXPECT_EQ(Command("", 500), "41 0C 1A F8");
}

TEST_F(VehicleTest, PidErrorsAnswerInsteadOfData) {
  rig.vehicle->SetPidError(0x01, 0x0D, "NO DATA");
  rig.vehicle->SetPidError(0x01, 0x0C, "CAN ERROR");
  EXPECT_EQ(Command("010D"), "NO DATA");
  EXPECT_EQ(Command("010C"), "CAN ERROR");
  // An empty error text clears the fault, so the PID answers with data again.
  rig.vehicle->SetPidError(0x01, 0x0D, "");
  EXPECT_EQ(Command("010D"), "41 0D 32");
}

TEST_F(VehicleTest, InputReportsWithoutReportId) {
  rig.vehicle->SetReportIdInInputReports(false);
  rig.vehicle->InjectText("OK");
  uint8_t report[platform::kInputReportSize] = {};
  size_t got = 0;
  ASSERT_TRUE(rig.vehicle->TakeInputReport(report, got));
  // Without a report id the report starts with the text length, 2 for "OK", and the text follows
  // from byte 1.
  EXPECT_EQ(got, 64u);
  EXPECT_EQ(report[0], 2);
  EXPECT_EQ(report[1], 'O');
  EXPECT_EQ(Command("010D"), "41 0D 32");
}

TEST_F(VehicleTest, LegacyFirmwareAnswersAHelloLikeUnknownText) {
  rig.vehicle->SetLegacyFirmware(true);
  const uint8_t hello[2] = {wire::kMsgHello, 0x00};
  ASSERT_TRUE(Link().WriteDeviceBytes(hello, 2));
  Link().PollInputReport();
  EXPECT_EQ(Held(), "?\r\r>");
}

TEST_F(VehicleTest, AnUnpluggedVehicleIsNotListed) {
  Link().CloseHidLink();
  rig.vehicle->SetUnplugged(true);
  EXPECT_FALSE(Link().OpenHidLink());
  EXPECT_EQ(LastError(), "no HID device with VID=1209 PID=1001 found");
}

TEST_F(VehicleTest, TheInputQueueIsBounded) {
  for (size_t i = 0; i < sim::VirtualVehicle::kMaxQueuedReports + 10; ++i) {
    rig.vehicle->InjectText("x");
  }
  // Ten injections past the bound still leave the queue at exactly its bound.
  EXPECT_EQ(rig.vehicle->QueuedInputReports(), sim::VirtualVehicle::kMaxQueuedReports);
}

TEST_F(VehicleTest, AnswerDelayHoldsTheReportUntilItsTime) {
  rig.vehicle->SetAnswerDelayMs(120);
  const uint32_t start = rig.clock.NowMs();
  EXPECT_EQ(Command("010D"), "41 0D 32");
  // Exact equality shows the answer waited the whole delay on the rig's clock and no longer.
  EXPECT_EQ(rig.clock.NowMs() - start, 120u);
}

}  // namespace
}  // namespace tarvex::testing
