// [J2534] Standard=1 on an ISO 15765 channel: any request goes whole to the ECU its CAN id
// addresses, and every message of the answer comes back as the vehicle sends it: response
// pending, several ECUs, answers of several frames after their START_OF_MESSAGE indication. On a
// CAN channel the same vehicle answers frame by frame, paced by the application's flow control.
#include <algorithm>
#include <cstdio>

#include "e2e_fixture.h"
#include "sim/drive_cycle_model.h"
#include "sim/scenario.h"
#include "support/transmit_queue_test_peer.h"

namespace tarvex::testing {
namespace {

const char kScenario[] =
    "[dids]\n"
    "F1A0 = 31 32 33\n"
    "transmission.F1A0 = \"GEARS\" delay_ms=2500\n";

// An engine that answers every request to it with `length` bytes: the positive response byte,
// then the byte count's low bits counting up.
class LongAnswerModel final : public sim::VehicleModel {
 public:
  explicit LongAnswerModel(size_t length) : length_(length) {}
  bool Answer(uint8_t, uint8_t, uint32_t, std::vector<uint8_t>&) override { return false; }
  bool Request(uint16_t requestId, const uint8_t* request, size_t length, uint32_t,
               uint8_t* scratch, size_t scratchCapacity, device::ResponseSink& sink) override {
    if (length == 0 || (requestId != 0x7E0 && requestId != 0x7DF)) return true;
    const size_t n = std::min(length_, scratchCapacity);
    scratch[0] = static_cast<uint8_t>(request[0] + 0x40);
    for (size_t i = 1; i < n; ++i) scratch[i] = static_cast<uint8_t>(i);
    sink.Response(0x7E8, scratch, n);
    return true;
  }

 private:
  size_t length_;
};

class StandardExchangeTest : public LibraryTest {
 protected:
  void SetUp() override {
    system_.WriteIni("[Serial]\nLog=1\n[HID]\nQueryPaceMs=0\n[J2534]\nStandard=1\n");
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(kScenario, scenario, error)) << error;
    vehicle_->SetModel(std::make_shared<sim::DriveCycleModel>(scenario, 0));
    Open();
    iso_ = Connect(TARVEX_PROTOCOL_ISO15765);
    // J2534-1 writes on ISO 15765 only to ids with a flow-control filter; each also passes its
    // response id (ids of no ECU get patterns no ECU answers on).
    const struct {
      uint32_t pattern;
      uint32_t tester;
    } flowControls[] = {
        {0x7E8, 0x7E0}, {0x7E9, 0x7E1}, {0x7ED, 0x7E5}, {0x7EF, 0x7DF}, {0x6F9, 0x6F1}};
    for (const auto& f : flowControls) {
      const PASSTHRU_MSG mask = CanMsg(0xFFFFFFFF, {});
      const PASSTHRU_MSG pattern = CanMsg(f.pattern, {});
      const PASSTHRU_MSG tester = CanMsg(f.tester, {});
      uint32_t id = 0;
      ASSERT_EQ(lib_->PassThruStartMsgFilter(iso_, TARVEX_FLOW_CONTROL_FILTER, &mask, &pattern,
                                             &tester, &id),
                STATUS_NOERROR)
          << std::hex << f.tester;
    }
  }

  // The transmit worker has sent what was written, and the answers are queued.
  void AwaitTransmitted() {
    ASSERT_TRUE(interface::TransmitQueueTestPeer::AwaitIdle(LibraryTestPeer::Transmit(*lib_)));
  }

  // Each message read as text: "IND 7DF" for a transmit indication, "SOM 7E9" for a
  // START_OF_MESSAGE indication, "7E8: 7E 00" for a received message.
  std::vector<std::string> Exchange(uint32_t canId, const std::vector<uint8_t>& request,
                                    uint32_t channel = 0) {
    const uint32_t protocol = channel ? TARVEX_PROTOCOL_CAN : TARVEX_PROTOCOL_ISO15765;
    EXPECT_EQ(Write(channel ? channel : iso_, CanMsg(canId, request, protocol)), STATUS_NOERROR);
    AwaitTransmitted();
    std::vector<std::string> out;
    for (const PASSTHRU_MSG& m : ReadAll(channel ? channel : iso_)) {
      char line[32];
      const unsigned id =
          static_cast<unsigned>(m.Data[0] << 24 | m.Data[1] << 16 | m.Data[2] << 8 | m.Data[3]);
      if (m.RxStatus == (TX_MSG_TYPE | TX_INDICATION)) {
        std::snprintf(line, sizeof line, "IND %X", id);
      } else if (m.RxStatus == START_OF_MESSAGE) {
        EXPECT_EQ(m.DataSize, 4u);
        std::snprintf(line, sizeof line, "SOM %X", id);
      } else {
        EXPECT_EQ(m.RxStatus, 0u);
        EXPECT_EQ(m.ExtraDataIndex, m.DataSize);
        std::snprintf(line, sizeof line, "%X:", id);
      }
      std::string text = line;
      for (uint32_t i = 4; i < m.DataSize && m.RxStatus == 0; ++i) {
        std::snprintf(line, sizeof line, " %02X", m.Data[i]);
        text += line;
      }
      out.push_back(text);
    }
    return out;
  }

  // The engine's flow control of block size 0 and `separation` on the CAN channel, after its
  // first frame of the VIN: the indication and the two consecutive frames it releases.
  std::vector<PASSTHRU_MSG> ReleaseTheVinsFrames(uint32_t can, uint8_t separation) {
    EXPECT_EQ(Write(can, CanMsg(0x7E0, {0x30, 0x00, separation}, TARVEX_PROTOCOL_CAN)),
              STATUS_NOERROR);
    AwaitTransmitted();
    const auto rest = ReadAll(can);
    if (rest.size() == 3) {
      EXPECT_EQ(rest[1].Data[4], 0x21);
      EXPECT_EQ(rest[2].Data[4], 0x22);
    }
    return rest;
  }

  uint32_t iso_ = 0;
};

// Expected lines ending in "..." match any message that starts so (live values).
void ExpectMessages(const std::vector<std::string>& got, const std::vector<std::string>& want,
                    const std::string& name) {
  ASSERT_EQ(got.size(), want.size()) << name << ": " << ::testing::PrintToString(got);
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string& w = want[i];
    if (w.size() > 3 && w.compare(w.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(got[i].rfind(w.substr(0, w.size() - 3), 0), 0u) << name << ": " << got[i];
    } else {
      EXPECT_EQ(got[i], w) << name;
    }
  }
}

TEST_F(StandardExchangeTest, EachRequestReachesTheEcusItsIdAddresses) {
  const struct {
    const char* name;
    uint32_t canId;
    std::vector<uint8_t> request;
    std::vector<std::string> messages;
  } cases[] = {
      {"tester present, functional", 0x7DF, {0x3E, 0x00}, {"IND 7DF", "7E8: 7E 00", "7E9: 7E 00"}},
      {"read data by identifier, engine",
       0x7E0,
       {0x22, 0xF1, 0xA0},
       {"IND 7E0", "7E8: 62 F1 A0 31 32 33"}},
      {"slow identifier, transmission",
       0x7E1,
       {0x22, 0xF1, 0xA0},
       {"IND 7E1", "7E9: 7F 22 78", "7E9: 7F 22 78", "SOM 7E9", "7E9: 62 F1 A0 47 45 41 52 53"}},
      {"both ECUs, one slow",
       0x7DF,
       {0x22, 0xF1, 0xA0},
       {"IND 7DF", "7E8: 62 F1 A0 31 32 33", "7E9: 7F 22 78", "7E9: 7F 22 78", "SOM 7E9",
        "7E9: 62 F1 A0 47 45 41 52 53"}},
      {"vehicle speed, J2534-1 form", 0x7DF, {0x01, 0x0D}, {"IND 7DF", "7E8: 41 0D ..."}},
      {"vehicle speed with its length byte",
       0x7DF,
       {0x02, 0x01, 0x0D},
       {"IND 7DF", "7E8: 41 0D ..."}},
      {"VIN over several frames", 0x7E0, {0x09, 0x02}, {"IND 7E0", "SOM 7E8", "7E8: 49 02 01 ..."}},
      {"unknown identifier", 0x7E0, {0x22, 0x12, 0x34}, {"IND 7E0", "7E8: 7F 22 31"}},
      {"no ECU at 7E5", 0x7E5, {0x3E, 0x00}, {"IND 7E5"}},
      {"no ECU at 7E7, the last physical id", 0x7E7, {0x3E, 0x00}, {"IND 7E7"}},
      {"not a request id", 0x6F1, {0x01, 0x4C, 0x4F}, {"IND 6F1"}},
      {"a response id", 0x7E8, {0x3E, 0x00}, {"IND 7E8"}},
  };
  for (const auto& c : cases) {
    ExpectMessages(Exchange(c.canId, c.request), c.messages, c.name);
  }
  // A message on an id of no ECU never reaches the device; one on a physical id does.
  EXPECT_EQ(Log().find("exchange can=0x6F1"), std::string::npos);
  EXPECT_EQ(Log().find("exchange can=0x7E8"), std::string::npos);
  EXPECT_NE(Log().find("exchange can=0x7E7"), std::string::npos);
  // Only the standard exchange: nothing held for READ_VBATT.
  EXPECT_EQ(HoldQueued(), 0u);
}

TEST_F(StandardExchangeTest, TheLongestAnswerComesWholeAfterItsFirstFrame) {
  vehicle_->SetModel(std::make_shared<LongAnswerModel>(0xFFF));
  ASSERT_EQ(Write(iso_, CanMsg(0x7E0, {0x22, 0xF1, 0x90})), STATUS_NOERROR);
  AwaitTransmitted();
  const auto messages = ReadAll(iso_);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].RxStatus, START_OF_MESSAGE);
  const PASSTHRU_MSG& answer = messages[2];
  ASSERT_EQ(answer.DataSize, 4u + 0xFFF);
  EXPECT_EQ(answer.Data[4], 0x62);
  for (uint32_t i = 1; i < 0xFFF; ++i) ASSERT_EQ(answer.Data[4 + i], i & 0xFF) << i;
  // The messages are stamped in the order they came.
  EXPECT_LE(static_cast<int32_t>(messages[0].Timestamp - answer.Timestamp), 0);
}

TEST_F(StandardExchangeTest, FiltersApplyToEachMessageButNotToTheIndication) {
  ASSERT_EQ(AddFilter(iso_, TARVEX_BLOCK_FILTER, 0xFFFFFFFF, 0x7E8), STATUS_NOERROR);
  ExpectMessages(
      Exchange(0x7DF, {0x22, 0xF1, 0xA0}),
      {"IND 7DF", "7E9: 7F 22 78", "7E9: 7F 22 78", "SOM 7E9", "7E9: 62 F1 A0 47 45 41 52 53"},
      "pass 7E9 only");
}

// On a CAN channel the application talks to the ECUs frame by frame, as on the bus.
TEST_F(StandardExchangeTest, ACanChannelIsTheBus) {
  const uint32_t can = Connect(TARVEX_PROTOCOL_CAN);
  const struct {
    const char* name;
    uint32_t canId;
    std::vector<uint8_t> frame;
    std::vector<std::string> messages;
  } cases[] = {
      {"single-frame request",
       0x7DF,
       {0x02, 0x01, 0x0D, 0, 0, 0, 0, 0},
       {"IND 7DF", "7E8: 03 41 0D ..."}},
      {"tester present, physical",
       0x7E0,
       {0x02, 0x3E, 0x00},
       {"IND 7E0", "7E8: 02 7E 00 00 00 00 00 00"}},
      {"tester present, functional",
       0x7DF,
       {0x02, 0x3E, 0x00},
       {"IND 7DF", "7E8: 02 7E 00 00 00 00 00 00", "7E9: 02 7E 00 00 00 00 00 00"}},
      {"pending, then a first frame only",
       0x7E1,
       {0x03, 0x22, 0xF1, 0xA0},
       {"IND 7E1", "7E9: 03 7F 22 78 00 00 00 00", "7E9: 03 7F 22 78 00 00 00 00",
        "7E9: 10 08 62 F1 A0 47 45 41"}},
      {"no request: an arbitrary frame", 0x6F1, {0x01, 0x4C, 0x4F, 0x00, 0x00}, {"IND 6F1"}},
      {"no request: length beyond the frame", 0x7E0, {0x05, 0x22, 0xF1, 0xA0}, {"IND 7E0"}},
      {"no request: a first frame",
       0x7E0,
       {0x10, 0x08, 0x22, 0xF1, 0xA0, 0xF1, 0xA1, 0xF1},
       {"IND 7E0"}},
      {"flow control with nothing held", 0x7E0, {0x30, 0x00, 0x00}, {"IND 7E0"}},
      {"no ECU at 7E5", 0x7E5, {0x02, 0x3E, 0x00}, {"IND 7E5"}},
  };
  for (const auto& c : cases) {
    ExpectMessages(Exchange(c.canId, c.frame, can), c.messages, c.name);
  }
  // The transmission's held frames go when its flow control comes, not the engine's.
  ExpectMessages(Exchange(0x7E0, {0x30, 0x00, 0x00}, can), {"IND 7E0"}, "engine holds nothing");
  ExpectMessages(Exchange(0x7E1, {0x30, 0x00, 0x00}, can),
                 {"IND 7E1", "7E9: 21 52 53 00 00 00 00 00"}, "transmission's flow control");
  EXPECT_EQ(HoldQueued(), 0u);
}

TEST_F(StandardExchangeTest, ConsecutiveFramesFollowTheFlowControlsBlockSizeAndSeparation) {
  const uint32_t can = Connect(TARVEX_PROTOCOL_CAN);
  ExpectMessages(Exchange(0x7E0, {0x02, 0x09, 0x02}, can), {"IND 7E0", "7E8: 10 14 49 02 01 ..."},
                 "first frame");
  // Block size 0 (all), 20 ms apart.
  const auto rest = ReleaseTheVinsFrames(can, 0x14);
  ASSERT_EQ(rest.size(), 3u);
  EXPECT_GE(rest[2].Timestamp - rest[1].Timestamp, 20000u);
  for (const PASSTHRU_MSG& frame : rest) {
    if (frame.RxStatus == 0) {
      EXPECT_EQ(frame.DataSize, 12u);
    }
  }
  // All sent: another flow control has nothing to release.
  ExpectMessages(Exchange(0x7E0, {0x30, 0x00, 0x00}, can), {"IND 7E0"}, "all sent");
  // Block size 1: one frame per flow control.
  ExpectMessages(Exchange(0x7E0, {0x02, 0x09, 0x02}, can), {"IND 7E0", "7E8: 10 14 49 02 01 ..."},
                 "second request");
  ExpectMessages(Exchange(0x7E0, {0x30, 0x01, 0x00}, can), {"IND 7E0", "7E8: 21 ..."}, "block 1");
  ExpectMessages(Exchange(0x7E0, {0x30, 0x01, 0x00}, can), {"IND 7E0", "7E8: 22 ..."}, "block 2");
  ExpectMessages(Exchange(0x7E0, {0x30, 0x01, 0x00}, can), {"IND 7E0"}, "nothing left");
  // An overflow ends the answer.
  ExpectMessages(Exchange(0x7E0, {0x02, 0x09, 0x02}, can), {"IND 7E0", "7E8: 10 14 49 02 01 ..."},
                 "again");
  ExpectMessages(Exchange(0x7E0, {0x32, 0x00, 0x00}, can), {"IND 7E0"}, "overflow");
  ExpectMessages(Exchange(0x7E0, {0x30, 0x00, 0x00}, can), {"IND 7E0"}, "after the overflow");
  // A new open forgets what the ECUs still had to send.
  ExpectMessages(Exchange(0x7E0, {0x02, 0x09, 0x02}, can), {"IND 7E0", "7E8: 10 14 49 02 01 ..."},
                 "before the close");
  ASSERT_EQ(lib_->PassThruClose(1), STATUS_NOERROR);
  Open();
  const uint32_t reopened = Connect(TARVEX_PROTOCOL_CAN);
  ExpectMessages(Exchange(0x7E0, {0x30, 0x00, 0x00}, reopened), {"IND 7E0"}, "after a new open");
}

// A flow control that says "wait" keeps the frames for the next one; an STmin of 0xF1 to 0xF9
// is 100 to 900 microseconds.
TEST_F(StandardExchangeTest, AWaitKeepsTheFramesAndShortSeparationsAreMicroseconds) {
  const uint32_t can = Connect(TARVEX_PROTOCOL_CAN);
  ExpectMessages(Exchange(0x7E0, {0x02, 0x09, 0x02}, can), {"IND 7E0", "7E8: 10 14 49 02 01 ..."},
                 "first frame");
  ExpectMessages(Exchange(0x7E0, {0x31, 0x00, 0x00}, can), {"IND 7E0"}, "wait");
  // Block size 0 (all), 500 us apart.
  const auto rest = ReleaseTheVinsFrames(can, 0xF5);
  ASSERT_EQ(rest.size(), 3u);
  const uint32_t gap = rest[2].Timestamp - rest[1].Timestamp;
  EXPECT_GE(gap, 500u);
  EXPECT_LT(gap, 2000u);
}

}  // namespace
}  // namespace tarvex::testing
