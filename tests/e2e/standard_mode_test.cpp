// [J2534] Standard=1: J2534-1 result codes through the exported functions' entry points,
// GET_CONFIG and SET_CONFIG per channel, loopback, microsecond stamps, and the transmit queue:
// every written message accounted for, and the write's Timeout.
#include <chrono>
#include <functional>
#include <thread>

#include "e2e_fixture.h"
#include "interface/entry_points.h"
#include "interface/queue_caps.h"
#include "support/hid_link_test_peer.h"
#include "support/transmit_queue_test_peer.h"

namespace tarvex::testing {
namespace {

namespace api = tarvex::interface;

class StandardModeTest : public LibraryTest {
 protected:
  // A new Library, so that nothing of an earlier mode or open remains.
  void Restart(bool standard, const std::string& hidKeys = "QueryPaceMs=0\n") {
    system_.WriteIni("[HID]\n" + hidKeys + "[J2534]\nStandard=" + (standard ? "1" : "0") + "\n");
    lib_ = std::make_unique<Library>(platform_);
  }

  uint32_t OpenStandard() {
    Restart(true);
    uint32_t id = 0;
    EXPECT_EQ(api::PassThruOpen(*lib_, nullptr, &id), STATUS_NOERROR);
    return id;
  }

  uint32_t ConnectStandard(uint32_t protocol = TARVEX_PROTOCOL_ISO15765, uint32_t baud = 500000) {
    uint32_t channel = 0;
    EXPECT_EQ(api::PassThruConnect(*lib_, 1, protocol, 0, baud, &channel), STATUS_NOERROR);
    return channel;
  }

  uint32_t Config(uint32_t channel, uint32_t ioctl, std::vector<SCONFIG>& items) {
    SCONFIG_LIST list{static_cast<uint32_t>(items.size()), items.data()};
    return api::PassThruIoctl(*lib_, channel, ioctl, &list, nullptr);
  }

  uint32_t Get(uint32_t channel, uint32_t parameter) {
    std::vector<SCONFIG> items{{parameter, 0xDEADBEEF}};
    EXPECT_EQ(Config(channel, GET_CONFIG, items), STATUS_NOERROR) << parameter;
    return items[0].Value;
  }

  // Waits (a bounded real time) until the transmit worker has nothing left to do, so that what
  // the written messages bring is queued.
  void AwaitTransmitted() {
    ASSERT_TRUE(interface::TransmitQueueTestPeer::AwaitIdle(LibraryTestPeer::Transmit(*lib_)));
  }

  uint32_t WriteStandard(uint32_t channel, const PASSTHRU_MSG& msg, uint32_t timeout = 0) {
    uint32_t n = 1;
    return api::PassThruWriteMsgs(*lib_, channel, &msg, &n, timeout);
  }

  std::vector<PASSTHRU_MSG> ReadAllStandard(uint32_t channel) {
    std::vector<PASSTHRU_MSG> out(64);
    uint32_t n = static_cast<uint32_t>(out.size());
    api::PassThruReadMsgs(*lib_, channel, out.data(), &n, 0);
    out.resize(n);
    return out;
  }
};

// Every situation through the exported functions' entry points: its code in each mode, and the
// PassThruGetLastError text that follows it ("No error" only after a success). An empty standard
// text means the same text as by default.
TEST_F(StandardModeTest, ResultCodesAndTextsOfEachSituationInBothModes) {
  PASSTHRU_MSG msg = Mode1(0x0D);
  uint32_t n = 1;
  uint32_t id = 0;
  char text[80];
  SCONFIG_LIST empty{0, nullptr};
  // Channels of the open table: 2 ISO 15765, connected first (it takes the filters), 3 CAN.
  const uint32_t iso = 2;
  const uint32_t can = 3;
  const auto write = [&](uint32_t channel, std::vector<PASSTHRU_MSG> messages) {
    n = static_cast<uint32_t>(messages.size());
    return api::PassThruWriteMsgs(*lib_, channel, messages.data(), &n, 0);
  };
  const auto sized = [](uint32_t protocol, uint32_t dataSize) {
    PASSTHRU_MSG m = CanMsg(0x7E0, {0x22, 0xF1, 0x90}, protocol);
    m.DataSize = dataSize;
    return m;
  };
  const auto filter = [&](uint32_t type, const PASSTHRU_MSG& pattern,
                          const PASSTHRU_MSG* flowControl,
                          const PASSTHRU_MSG& mask = CanMsg(0xFFFFFFFF, {})) {
    return api::PassThruStartMsgFilter(*lib_, iso, type, &mask, &pattern, flowControl, &id);
  };
  const PASSTHRU_MSG response = CanMsg(0x7E8, {});
  const PASSTHRU_MSG tester = CanMsg(0x7E0, {});
  // A CAN frame that asks nothing, so that periodic workers have no device query to run.
  const PASSTHRU_MSG idle = CanMsg(0x100, {0x00, 0x11}, TARVEX_PROTOCOL_CAN);
  const auto periodic = [&](uint32_t channel, const PASSTHRU_MSG& m, uint32_t interval) {
    const uint32_t rc = api::PassThruStartPeriodicMsg(*lib_, channel, &m, &id, interval);
    // Where it started (by default), it stops again at once.
    if (rc == STATUS_NOERROR) {
      EXPECT_EQ(api::PassThruStopPeriodicMsg(*lib_, channel, id), 0u);
    }
    return rc;
  };
  const auto config = [&](uint32_t ioctl, SCONFIG item) {
    SCONFIG_LIST list{1, &item};
    return api::PassThruIoctl(*lib_, iso, ioctl, &list, nullptr);
  };
  struct Case {
    const char* situation;
    std::function<uint32_t()> run;
    uint32_t own;
    const char* ownText;
    uint32_t standard;
    const char* standardText = "";
  };
  const Case closed[] = {
      {"Open(null)", [&] { return api::PassThruOpen(*lib_, nullptr, nullptr); }, 0x02,
       "PassThruOpen: pDeviceID is NULL", 0x04},
      {"Close, not open", [&] { return api::PassThruClose(*lib_, 1); }, 0x0B,
       "PassThruClose: the device is not open (call PassThruOpen first)", 0x08},
      {"Connect, not open", [&] { return api::PassThruConnect(*lib_, 1, 6, 0, 500000, &id); }, 0x0B,
       "PassThruConnect: the device is not open (call PassThruOpen first)", 0x08},
      // Without a buffer the pending text stays for the retry: there is none here.
      {"GetLastError(null)", [&] { return api::PassThruGetLastError(*lib_, nullptr); }, 0x02,
       "No error", 0x04},
  };
  const Case open[] = {
      {"Open, already open", [&] { return api::PassThruOpen(*lib_, nullptr, &id); }, 0x19,
       "PassThruOpen: the device is already open (id 1)", 0x0E},
      {"Close(2)", [&] { return api::PassThruClose(*lib_, 2); }, 0x0B,
       "PassThruClose: DeviceID 2 is not the open device's id (1)", 0x1A},
      {"Connect(device 2)", [&] { return api::PassThruConnect(*lib_, 2, 6, 0, 500000, &id); }, 0x0B,
       "PassThruConnect: DeviceID 2 is not the open device's id (1)", 0x1A},
      {"Connect(protocol 3)", [&] { return api::PassThruConnect(*lib_, 1, 3, 0, 500000, &id); },
       0x08, "PassThruConnect: ProtocolID 3 not supported (5 CAN, 6 ISO15765)", 0x03},
      {"Connect(null)", [&] { return api::PassThruConnect(*lib_, 1, 6, 0, 500000, nullptr); }, 0x02,
       "PassThruConnect: pChannelID is NULL", 0x04},
      {"Connect(Flags 0x200)",
       [&] { return api::PassThruConnect(*lib_, 1, 5, 0x200, 500000, &id); }, 0x00, "No error",
       ERR_INVALID_FLAGS, "PassThruConnect: Flags 0x200: bits 0x200 are not CAN flags"},
      {"Connect(BaudRate 0)", [&] { return api::PassThruConnect(*lib_, 1, 5, 0, 0, &id); }, 0x00,
       "No error", ERR_INVALID_BAUDRATE,
       "PassThruConnect: BaudRate 0 (want 125000, 250000 or 500000)"},
      {"Connect(ISO 15765 again)",
       [&] { return api::PassThruConnect(*lib_, 1, 6, CAN_ID_BOTH, 250000, &id); }, 0x00,
       "No error", ERR_CHANNEL_IN_USE, "PassThruConnect: ProtocolID 6 is already connected"},
      {"ReadMsgs(channel 9)", [&] { return api::PassThruReadMsgs(*lib_, 9, &msg, &n, 0); }, 0x02,
       "PassThruReadMsgs: ChannelID 9 is not connected", 0x02},
      {"ReadMsgs(null)", [&] { return api::PassThruReadMsgs(*lib_, iso, &msg, nullptr, 0); }, 0x02,
       "PassThruReadMsgs: pNumMsgs is NULL", 0x04},
      {"ReadMsgs, nothing queued",
       [&] {
         n = 1;
         return api::PassThruReadMsgs(*lib_, iso, &msg, &n, 0);
       },
       0x10, "PassThruReadMsgs: no message within Timeout 0 ms", 0x10},
      {"ReadMsgs after the queue overflowed",
       [&] {
         auto& queues = Queues();
         {
           const platform::MutexLock lock(queues.Lock());
           queues.ClearRx();
           for (size_t k = 0; k < interface::kRxQueueCapacity + 5; ++k) {
             queues.QueueRx(engine::QueuedMsg(response));
           }
         }
         n = 1;
         const uint32_t rc = api::PassThruReadMsgs(*lib_, iso, &msg, &n, 0);
         EXPECT_EQ(n, 1u);
         const platform::MutexLock lock(queues.Lock());
         queues.ClearRx();
         return rc;
       },
       0x00, "No error", ERR_BUFFER_OVERFLOW,
       "PassThruReadMsgs: receive queue full, 5 older messages lost"},
      {"WriteMsgs(null)", [&] { return api::PassThruWriteMsgs(*lib_, iso, nullptr, &n, 0); }, 0x02,
       "PassThruWriteMsgs: pMsg is NULL", 0x04},
      {"WriteMsgs(CAN, DataSize 3)", [&] { return write(can, {sized(5, 3)}); }, 0x00, "No error",
       ERR_INVALID_MSG, "PassThruWriteMsgs: pMsg[0] DataSize 3 is outside 4..12 (CAN)"},
      {"WriteMsgs(CAN, DataSize 13)", [&] { return write(can, {sized(5, 13)}); }, 0x00, "No error",
       ERR_INVALID_MSG, "PassThruWriteMsgs: pMsg[0] DataSize 13 is outside 4..12 (CAN)"},
      {"WriteMsgs(ISO 15765, second DataSize 4100)",
       [&] {
         const uint32_t rc = write(iso, {Mode1(0x0D), sized(6, 4100)});
         // One refused message keeps the others back too.
         if (rc != STATUS_NOERROR) {
           EXPECT_EQ(n, 0u);
         }
         return rc;
       },
       0x00, "No error", ERR_INVALID_MSG,
       "PassThruWriteMsgs: pMsg[1] DataSize 4100 is outside 5..4099 (ISO15765)"},
      {"WriteMsgs(ISO 15765, DataSize 4)", [&] { return write(iso, {sized(6, 4)}); }, 0x00,
       "No error", ERR_INVALID_MSG,
       "PassThruWriteMsgs: pMsg[0] DataSize 4 is outside 5..4099 (ISO15765)"},
      {"WriteMsgs(extended addressing, no data)",
       [&] {
         PASSTHRU_MSG m = sized(6, 5);
         m.TxFlags = ISO15765_ADDR_TYPE;
         return write(iso, {m});
       },
       0x00, "No error", ERR_INVALID_MSG,
       "PassThruWriteMsgs: pMsg[0] DataSize 5 is outside 6..4100 (ISO15765, extended)"},
      {"WriteMsgs(CAN message on ISO 15765)",
       [&] {
         return write(iso, {CanMsg(0x7DF, {0x02, 0x01, 0x0D}, TARVEX_PROTOCOL_CAN)});
       },
       0x00, "No error", ERR_MSG_PROTOCOL_ID,
       "PassThruWriteMsgs: pMsg[0] ProtocolID 5 is not the channel's (6)"},
      {"WriteMsgs(segmented, no flow control)", [&] { return write(iso, {sized(6, 12)}); }, 0x00,
       "No error", ERR_NO_FLOW_CONTROL,
       "PassThruWriteMsgs: pMsg[0] needs a FLOW_CONTROL filter for id 0x7E0"},
      {"WriteMsgs(a whole single frame, no flow control)",
       [&] { return write(iso, {sized(6, 11)}); }, 0x00, "No error", 0x00, "No error"},
      {"StartFilter(FLOW_CONTROL 7E8/7E0)",
       [&] { return filter(TARVEX_FLOW_CONTROL_FILTER, response, &tester); }, 0x00, "No error",
       0x00, "No error"},
      {"WriteMsgs(segmented, with flow control)", [&] { return write(iso, {sized(6, 12)}); }, 0x00,
       "No error", 0x00, "No error"},
      {"StartFilter(the same FLOW_CONTROL again)",
       [&] { return filter(TARVEX_FLOW_CONTROL_FILTER, response, &tester); }, 0x00, "No error",
       ERR_NOT_UNIQUE, "PassThruStartMsgFilter: id 0x7E8 is in a FLOW_CONTROL filter already"},
      {"StartFilter(FLOW_CONTROL 7E9/7E0, its flow-control id taken)",
       [&] { return filter(TARVEX_FLOW_CONTROL_FILTER, CanMsg(0x7E9, {}), &tester); }, 0x00,
       "No error", ERR_NOT_UNIQUE,
       "PassThruStartMsgFilter: id 0x7E0 is in a FLOW_CONTROL filter already"},
      {"StartFilter(CAN pattern on ISO 15765)",
       [&] { return filter(TARVEX_PASS_FILTER, CanMsg(0x7E9, {}, TARVEX_PROTOCOL_CAN), nullptr); },
       0x00, "No error", ERR_MSG_PROTOCOL_ID,
       "PassThruStartMsgFilter: pPatternMsg ProtocolID 5 is not the channel's (6)"},
      {"StartFilter(CAN flow-control message on ISO 15765)",
       [&] {
         const PASSTHRU_MSG canTester = CanMsg(0x7E1, {}, TARVEX_PROTOCOL_CAN);
         return filter(TARVEX_FLOW_CONTROL_FILTER, CanMsg(0x7E9, {}), &canTester);
       },
       0x00, "No error", ERR_MSG_PROTOCOL_ID,
       "PassThruStartMsgFilter: pFlowControlMsg ProtocolID 5 is not the channel's (6)"},
      {"StartFilter(FLOW_CONTROL of 5 bytes, normal addressing)",
       [&] {
         const PASSTHRU_MSG tester7E1 = CanMsg(0x7E1, {});
         return filter(TARVEX_FLOW_CONTROL_FILTER, CanMsg(0x7E9, {0x00}), &tester7E1,
                       CanMsg(0xFFFFFFFF, {0xFF}));
       },
       0x00, "No error", ERR_INVALID_MSG,
       "PassThruStartMsgFilter: FLOW_CONTROL messages need DataSize 4, not 5"},
      {"StartFilter(mask and pattern of 13 bytes)",
       [&] { return filter(TARVEX_PASS_FILTER, sized(6, 13), nullptr, sized(6, 13)); }, 0x00,
       "No error", ERR_INVALID_MSG,
       "PassThruStartMsgFilter: mask and pattern DataSize 13 and 13 (want equal, 1..12)"},
      {"StartFilter(mask and pattern of no bytes)",
       [&] { return filter(TARVEX_PASS_FILTER, sized(6, 0), nullptr, sized(6, 0)); }, 0x00,
       "No error", ERR_INVALID_MSG,
       "PassThruStartMsgFilter: mask and pattern DataSize 0 and 0 (want equal, 1..12)"},
      {"StartFilter(FLOW_CONTROL, no flow-control message)",
       [&] { return filter(TARVEX_FLOW_CONTROL_FILTER, CanMsg(0x7E9, {}), nullptr); }, 0x00,
       "No error", ERR_NULL_PARAMETER,
       "PassThruStartMsgFilter: pFlowControlMsg is NULL (FLOW_CONTROL needs one)"},
      {"StartFilter(CAN mask on ISO 15765)",
       [&] {
         return filter(TARVEX_PASS_FILTER, response, nullptr,
                       CanMsg(0xFFFFFFFF, {}, TARVEX_PROTOCOL_CAN));
       },
       0x00, "No error", ERR_MSG_PROTOCOL_ID,
       "PassThruStartMsgFilter: pMaskMsg ProtocolID 5 is not the channel's (6)"},
      {"StartFilter(mask and pattern of two sizes)",
       [&] { return filter(TARVEX_PASS_FILTER, CanMsg(0x7E8, {0x02}), nullptr); }, 0x00, "No error",
       ERR_INVALID_MSG,
       "PassThruStartMsgFilter: mask and pattern DataSize 4 and 5 (want equal, 1..12)"},
      {"StartFilter(an 11th PASS filter)",
       [&] {
         EXPECT_EQ(api::PassThruIoctl(*lib_, iso, TARVEX_IOCTL_CLEAR_MSG_FILTERS, nullptr, nullptr),
                   0u);
         for (uint32_t k = 0; k < 10; ++k) {
           EXPECT_EQ(filter(TARVEX_PASS_FILTER, CanMsg(0x600 + k, {}), nullptr), 0u) << k;
         }
         return filter(TARVEX_PASS_FILTER, CanMsg(0x700, {}), nullptr);
       },
       0x00, "No error", ERR_EXCEEDED_LIMIT,
       "PassThruStartMsgFilter: already 10 PASS and BLOCK filters (the most)"},
      {"StartFilter(an 11th FLOW_CONTROL filter, beside 10 PASS filters)",
       [&] {
         for (uint32_t k = 0; k < 10; ++k) {
           const PASSTHRU_MSG flowControl = CanMsg(0x680 + k, {});
           EXPECT_EQ(filter(TARVEX_FLOW_CONTROL_FILTER, CanMsg(0x640 + k, {}), &flowControl), 0u)
               << k;
         }
         return filter(TARVEX_FLOW_CONTROL_FILTER, CanMsg(0x64A, {}), &tester);
       },
       0x00, "No error", ERR_EXCEEDED_LIMIT,
       "PassThruStartMsgFilter: already 10 FLOW_CONTROL filters (the most)"},
      {"StartPeriodic(interval 0)", [&] { return periodic(can, idle, 0); }, 0x10,
       "PassThruStartPeriodicMsg: TimeInterval 0 is not allowed", ERR_INVALID_TIME_INTERVAL,
       "PassThruStartPeriodicMsg: TimeInterval 0 ms is outside 5..65535"},
      {"StartPeriodic(interval 4)", [&] { return periodic(can, idle, 4); }, 0x00, "No error",
       ERR_INVALID_TIME_INTERVAL,
       "PassThruStartPeriodicMsg: TimeInterval 4 ms is outside 5..65535"},
      {"StartPeriodic(interval 65536)", [&] { return periodic(can, idle, 65536); }, 0x00,
       "No error", ERR_INVALID_TIME_INTERVAL,
       "PassThruStartPeriodicMsg: TimeInterval 65536 ms is outside 5..65535"},
      {"StartPeriodic(segmented ISO 15765)", [&] { return periodic(iso, sized(6, 12), 100); }, 0x00,
       "No error", ERR_INVALID_MSG,
       "PassThruStartPeriodicMsg: pMsg DataSize 12 is more than a single frame"},
      {"StartPeriodic(an 11th on one channel)",
       [&] {
         for (uint32_t k = 0; k < 10; ++k) {
           EXPECT_EQ(api::PassThruStartPeriodicMsg(*lib_, can, &idle, &id, 65535), 0u) << k;
         }
         const uint32_t rc = api::PassThruStartPeriodicMsg(*lib_, can, &idle, &id, 65535);
         EXPECT_EQ(
             api::PassThruIoctl(*lib_, can, TARVEX_IOCTL_CLEAR_PERIODIC_MSGS, nullptr, nullptr),
             0u);
         return rc;
       },
       0x00, "No error", ERR_EXCEEDED_LIMIT,
       "PassThruStartPeriodicMsg: ChannelID 3 has 10 periodic messages, the most"},
      {"StopPeriodic(42)", [&] { return api::PassThruStopPeriodicMsg(*lib_, iso, 42); }, 0x0F,
       "PassThruStopPeriodicMsg: MsgID 42 is not a running periodic message", 0x0D},
      {"StartFilter(type 4)",
       [&] { return api::PassThruStartMsgFilter(*lib_, iso, 4, &msg, &msg, nullptr, &id); }, 0x09,
       "Tarvex_Vehicle_Speed: FilterType must be PASS, BLOCK or FLOW_CONTROL", 0x07},
      {"StartFilter(channel 3)",
       [&] { return api::PassThruStartMsgFilter(*lib_, can, 1, &msg, &msg, nullptr, &id); }, 0x02,
       "PassThruStartMsgFilter: ChannelID 3 is not the first connected channel", 0x02},
      {"StopFilter(42)", [&] { return api::PassThruStopMsgFilter(*lib_, iso, 42); }, 0x15,
       "PassThruStopMsgFilter: FilterID 42 is not a filter", 0x16},
      {"SetProgrammingVoltage",
       [&] { return api::PassThruSetProgrammingVoltage(*lib_, 1, 12, 5000); }, 0x01,
       "PassThruSetProgrammingVoltage: not supported (no programming pins)", 0x01},
      {"ReadVersion(null)", [&] { return api::PassThruReadVersion(*lib_, 1, text, nullptr, text); },
       0x02, "PassThruReadVersion: pDllVersion is NULL", 0x04},
      {"ReadVersion(device 2)",
       [&] { return api::PassThruReadVersion(*lib_, 2, text, text, text); }, 0x0B,
       "PassThruReadVersion: DeviceID 2 is not the open device's id (1)", 0x1A},
      {"Ioctl(CLEAR_RX_BUFFER)",
       [&] {
         return api::PassThruIoctl(*lib_, iso, TARVEX_IOCTL_CLEAR_RX_BUFFER, nullptr, nullptr);
       },
       0x07, "PassThruIoctl: CLEAR_RX_BUFFER done (0x07 means success here)", 0x00, "No error"},
      {"Ioctl(FAST_INIT)", [&] { return api::PassThruIoctl(*lib_, iso, 5, nullptr, nullptr); },
       0x1A, "PassThruIoctl: IoctlID FAST_INIT is not supported", 0x0F},
      {"Ioctl(0x20)", [&] { return api::PassThruIoctl(*lib_, iso, 0x20, nullptr, nullptr); }, 0x1A,
       "PassThruIoctl: IoctlID 0x20 is not supported", 0x0F},
      {"Ioctl(GET_CONFIG, empty list)",
       [&] { return api::PassThruIoctl(*lib_, iso, GET_CONFIG, &empty, nullptr); }, 0x1A,
       "PassThruIoctl: GET_CONFIG needs [J2534] Standard=1 in tarvex_vehicle.ini", 0x00,
       "No error"},
      {"Ioctl(SET_CONFIG, null)",
       [&] { return api::PassThruIoctl(*lib_, iso, SET_CONFIG, nullptr, nullptr); }, 0x1A,
       "PassThruIoctl: SET_CONFIG needs [J2534] Standard=1 in tarvex_vehicle.ini", 0x04,
       "PassThruIoctl: SET_CONFIG pInput or its ConfigPtr is NULL"},
      {"Ioctl(SET_CONFIG, DATA_RATE 0)",
       [&] {
         return config(SET_CONFIG, {DATA_RATE, 0});
       },
       0x1A, "PassThruIoctl: SET_CONFIG needs [J2534] Standard=1 in tarvex_vehicle.ini",
       ERR_INVALID_IOCTL_VALUE, "PassThruIoctl: SET_CONFIG value 0 out of range for 0x1"},
      {"Ioctl(GET_CONFIG, P1_MIN)",
       [&] {
         return config(GET_CONFIG, {0x06, 0});
       },
       0x1A, "PassThruIoctl: GET_CONFIG needs [J2534] Standard=1 in tarvex_vehicle.ini",
       ERR_NOT_SUPPORTED, "PassThruIoctl: GET_CONFIG parameter 0x6 is not one of this channel's"},
      {"Ioctl(channel 7)",
       [&] { return api::PassThruIoctl(*lib_, 7, TARVEX_IOCTL_CLEAR_TX_BUFFER, nullptr, nullptr); },
       0x02, "PassThruIoctl: ChannelID 7 is not connected", 0x02},
      {"WriteMsgs, device lost",
       [&] {
         link::HidLinkTestPeer::SetDeviceLost(LibraryTestPeer::Link(*lib_), true);
         n = 1;
         const uint32_t rc = api::PassThruWriteMsgs(*lib_, iso, &msg, &n, 0);
         link::HidLinkTestPeer::SetDeviceLost(LibraryTestPeer::Link(*lib_), false);
         return rc;
       },
       0x0C, "PassThruWriteMsgs: the device was lost (unplugged or not answering)", 0x08},
  };
  const auto check = [&](const Case& c, bool standard) {
    SCOPED_TRACE(std::string(c.situation) + (standard ? " (standard)" : " (default)"));
    EXPECT_EQ(c.run(), standard ? c.standard : c.own);
    const std::string expected = standard && c.standardText[0] != '\0' ? c.standardText : c.ownText;
    EXPECT_EQ(LastError(), expected);
  };
  for (const bool standard : {false, true}) {
    // A fresh library: before its first open it reads the key itself.
    Restart(standard);
    for (const auto& c : closed) check(c, standard);
    ASSERT_EQ(api::PassThruOpen(*lib_, nullptr, &id), 0u);
    ASSERT_EQ(api::PassThruConnect(*lib_, 1, 6, 0, 500000, &id), 0u);
    ASSERT_EQ(id, iso);
    ASSERT_EQ(api::PassThruConnect(*lib_, 1, 5, 0, 500000, &id), 0u);
    ASSERT_EQ(id, can);
    for (const auto& c : open) check(c, standard);
  }
  // J2534-1's ERR_FAILED is explained by PassThruGetLastError.
  ASSERT_EQ(api::PassThruStartMsgFilter(*lib_, iso, 0, &msg, &msg, nullptr, &id), ERR_FAILED);
  EXPECT_NE(LastError().find("FilterType"), std::string::npos) << LastError();
}

// A CAN channel (the first connected, so that its filters are looked at) takes PASS and BLOCK
// filters, but FLOW_CONTROL ones belong to ISO 15765.
TEST_F(StandardModeTest, AFlowControlFilterOnACanChannelIsRefused) {
  OpenStandard();
  const uint32_t can = ConnectStandard(TARVEX_PROTOCOL_CAN);
  const PASSTHRU_MSG mask = CanMsg(0xFFFFFFFF, {}, TARVEX_PROTOCOL_CAN);
  const PASSTHRU_MSG pattern = CanMsg(0x7E8, {}, TARVEX_PROTOCOL_CAN);
  const PASSTHRU_MSG tester = CanMsg(0x7E0, {}, TARVEX_PROTOCOL_CAN);
  uint32_t id = 0;
  EXPECT_EQ(api::PassThruStartMsgFilter(*lib_, can, TARVEX_FLOW_CONTROL_FILTER, &mask, &pattern,
                                        &tester, &id),
            ERR_FAILED);
  EXPECT_EQ(LastError(),
            "PassThruStartMsgFilter: FLOW_CONTROL filters are for ISO15765 channels only");
  EXPECT_EQ(
      api::PassThruStartMsgFilter(*lib_, can, TARVEX_PASS_FILTER, &mask, &pattern, nullptr, &id),
      STATUS_NOERROR);
}

// A malformed key is no device's fault: the open is refused before any device is looked for,
// and the text names the key and the file.
TEST_F(StandardModeTest, AMalformedMasterKeyRefusesTheOpenInBothModes) {
  const struct {
    const char* key;
    bool standard;
    uint32_t code;
  } cases[] = {
      {"00112233", false, TARVEX_DEVICE_FAILED},
      {"00112233", true, ERR_FAILED},
      {"000102030405060708090A0B0C0D0Eg0", true, ERR_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.standard ? " standard" : " default"));
    Restart(c.standard, std::string("QueryPaceMs=0\n[Secure]\nMasterKeyHex=") + c.key + "\n");
    vehicle_->RecordHostTraffic(true);
    uint32_t id = 55;
    EXPECT_EQ(api::PassThruOpen(*lib_, nullptr, &id), c.code);
    EXPECT_EQ(id, 55u);
    char text[80];
    ASSERT_EQ(api::PassThruGetLastError(*lib_, text), STATUS_NOERROR);
    EXPECT_EQ(std::string(text).rfind("[Secure] MasterKeyHex invalid (want 32 hex chars) in ", 0),
              0u)
        << text;
    EXPECT_NE(std::string(text).find("tarvex_vehicle.ini"), std::string::npos) << text;
    EXPECT_TRUE(vehicle_->CommandLines().empty());
  }
  // The same library opens once the key is mended.
  system_.WriteIni("[HID]\nQueryPaceMs=0\n[J2534]\nStandard=1\n");
  uint32_t id = 0;
  EXPECT_EQ(api::PassThruOpen(*lib_, nullptr, &id), STATUS_NOERROR);
}

TEST_F(StandardModeTest, ChannelConfigurationIsKeptPerChannelAndReadBack) {
  OpenStandard();
  const uint32_t iso = ConnectStandard(TARVEX_PROTOCOL_ISO15765, 500000);
  const uint32_t can = ConnectStandard(TARVEX_PROTOCOL_CAN, 250000);
  // The J2534-1 defaults, DATA_RATE from the connect.
  EXPECT_EQ(Get(iso, DATA_RATE), 500000u);
  EXPECT_EQ(Get(can, DATA_RATE), 250000u);
  EXPECT_EQ(Get(iso, LOOPBACK), 0u);
  EXPECT_EQ(Get(iso, ISO15765_BS_TX), 0xFFFFu);

  std::vector<SCONFIG> set{{DATA_RATE, 250000},      {LOOPBACK, 1},          {BIT_SAMPLE_POINT, 75},
                           {SYNC_JUMP_WIDTH, 20},    {ISO15765_BS, 8},       {ISO15765_STMIN, 20},
                           {ISO15765_BS_TX, 0xFFFF}, {ISO15765_STMIN_TX, 5}, {ISO15765_WFT_MAX, 3},
                           {CAN_MIXED_FORMAT, 1}};
  ASSERT_EQ(Config(iso, SET_CONFIG, set), STATUS_NOERROR);
  std::vector<SCONFIG> got = set;
  for (auto& item : got) item.Value = 0xDEADBEEF;
  ASSERT_EQ(Config(iso, GET_CONFIG, got), STATUS_NOERROR);
  for (size_t i = 0; i < set.size(); ++i) {
    EXPECT_EQ(got[i].Value, set[i].Value) << "parameter 0x" << std::hex << set[i].Parameter;
  }
  EXPECT_EQ(Get(can, LOOPBACK), 0u);  // the other channel keeps its own

  const struct {
    uint32_t channel;
    uint32_t ioctl;
    SCONFIG item;
    uint32_t code;
  } refused[] = {
      {can, SET_CONFIG, {ISO15765_BS, 8}, ERR_NOT_SUPPORTED},
      {can, GET_CONFIG, {CAN_MIXED_FORMAT, 0}, ERR_NOT_SUPPORTED},
      {iso, GET_CONFIG, {0x06 /* P1_MIN */, 0}, ERR_NOT_SUPPORTED},
      {iso, SET_CONFIG, {LOOPBACK, 2}, ERR_INVALID_IOCTL_VALUE},
      {iso, SET_CONFIG, {BIT_SAMPLE_POINT, 101}, ERR_INVALID_IOCTL_VALUE},
      {iso, SET_CONFIG, {ISO15765_STMIN_TX, 0x100}, ERR_INVALID_IOCTL_VALUE},
      {9, GET_CONFIG, {LOOPBACK, 0}, ERR_INVALID_CHANNEL_ID},
  };
  for (const auto& r : refused) {
    // The good item first: a refused list changes nothing at all.
    std::vector<SCONFIG> items{{ISO15765_WFT_MAX, 0}, r.item};
    if (r.channel == can) items[0] = {SYNC_JUMP_WIDTH, 0};
    EXPECT_EQ(Config(r.channel, r.ioctl, items), r.code) << r.item.Parameter;
  }
  EXPECT_EQ(Get(iso, ISO15765_WFT_MAX), 3u);
  EXPECT_EQ(Get(can, SYNC_JUMP_WIDTH), 15u);

  // A channel connected again starts from the defaults.
  ASSERT_EQ(api::PassThruDisconnect(*lib_, iso), STATUS_NOERROR);
  const uint32_t again = ConnectStandard();
  EXPECT_EQ(Get(again, LOOPBACK), 0u);
}

TEST_F(StandardModeTest, LoopbackQueuesTheWrittenMessageInPlaceOfTheIndication) {
  OpenStandard();
  const uint32_t looped = ConnectStandard();
  // One channel per protocol: the plain one is CAN, with the same request as a CAN frame.
  const uint32_t plain = ConnectStandard(TARVEX_PROTOCOL_CAN);
  std::vector<SCONFIG> on{{LOOPBACK, 1}};
  ASSERT_EQ(Config(looped, SET_CONFIG, on), STATUS_NOERROR);

  PASSTHRU_MSG request = Mode1(0x0D);
  request.TxFlags = 0x40;
  uint32_t n = 1;
  ASSERT_EQ(api::PassThruWriteMsgs(*lib_, looped, &request, &n, 0), STATUS_NOERROR);
  AwaitTransmitted();
  auto messages = ReadAllStandard(looped);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].RxStatus, TX_MSG_TYPE);
  EXPECT_EQ(messages[0].TxFlags, 0x40u);
  EXPECT_EQ(DataOf(messages[0]), DataOf(request));
  EXPECT_EQ(messages[0].ExtraDataIndex, request.DataSize);
  EXPECT_EQ(messages[1].RxStatus, 0u);
  EXPECT_EQ(messages[1].Data[4], 0x41);

  // Without LOOPBACK the 4-byte transmit indication stays.
  request.ProtocolID = TARVEX_PROTOCOL_CAN;
  ASSERT_EQ(api::PassThruWriteMsgs(*lib_, plain, &request, &n, 0), STATUS_NOERROR);
  AwaitTransmitted();
  messages = ReadAllStandard(plain);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].RxStatus, TX_MSG_TYPE | TX_INDICATION);
  EXPECT_EQ(DataOf(messages[0]), (std::vector<uint8_t>{0x00, 0x00, 0x07, 0xDF}));
}

TEST_F(StandardModeTest, StampsAreMicrosecondsAndTheResponseFollowsItsEcho) {
  for (const bool standard : {false, true}) {
    // Paced device commands: the answer to a write right after the open waits out the pace.
    Restart(standard, "QueryPaceMs=80\n");
    clock_.SetUs(1'000'000'123);
    uint32_t id = 0;
    ASSERT_EQ(api::PassThruOpen(*lib_, nullptr, &id), 0u);
    ASSERT_EQ(api::PassThruConnect(*lib_, 1, 6, 0, 500000, &id), 0u);
    PASSTHRU_MSG request = Mode1(0x0C);  // a live query to the device
    uint32_t n = 1;
    ASSERT_EQ(api::PassThruWriteMsgs(*lib_, id, &request, &n, 0), 0u);
    AwaitTransmitted();
    const auto messages = ReadAllStandard(id);
    ASSERT_GE(messages.size(), 2u);
    const PASSTHRU_MSG& echo = messages[0];
    const PASSTHRU_MSG& response = messages[1];
    // Differences, so that the 32-bit wrap does not matter.
    const int32_t responseAfterEcho = static_cast<int32_t>(response.Timestamp - echo.Timestamp);
    if (standard) {
      EXPECT_EQ(echo.Timestamp % 1000, 123u);  // the clock's microseconds
      EXPECT_GE(responseAfterEcho, 80000);     // the pace, in microseconds, after the echo
    } else {
      // The library's milliseconds: the response carries the time its request began.
      EXPECT_LE(responseAfterEcho, -80);
    }
  }
}

// Whatever becomes of a written message, its transmit indication (with LOOPBACK its echo) is
// queued, ahead of any answer: an answered request, the same again at once, one that is no
// request the library can read (a flow-control frame), and one the vehicle does not answer.
TEST_F(StandardModeTest, EveryWrittenMessageIsAccountedForWhateverBecomesOfIt) {
  const struct {
    const char* what;
    PASSTHRU_MSG request;
    bool answered;
  } cases[] = {
      {"answered", Mode1(0x0D), true},
      // The rate limit and replay are the default mode's: the vehicle answers every request.
      {"asked again at once", Mode1(0x0D), true},
      {"not a request", CanMsg(0x7E0, {0x30, 0x00, 0x00}), false},
      {"not answered", Mode1(0x05), false},
  };
  for (const bool loopback : {false, true}) {
    SCOPED_TRACE(loopback ? "LOOPBACK=1" : "LOOPBACK=0");
    Restart(true, "QueryPaceMs=0\nDeviceHz=1\nReplay=0\n[Serial]\nLog=1\n");
    uint32_t id = 0;
    ASSERT_EQ(api::PassThruOpen(*lib_, nullptr, &id), STATUS_NOERROR);
    const uint32_t channel = ConnectStandard();
    std::vector<SCONFIG> set{{LOOPBACK, loopback ? 1u : 0u}};
    ASSERT_EQ(Config(channel, SET_CONFIG, set), STATUS_NOERROR);
    vehicle_->SetPidError(1, 0x05, "NO DATA");

    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(WriteStandard(channel, c.request), STATUS_NOERROR);
      AwaitTransmitted();
      const auto messages = ReadAllStandard(channel);
      ASSERT_EQ(messages.size(), c.answered ? 2u : 1u);
      const PASSTHRU_MSG& echo = messages[0];
      if (loopback) {
        EXPECT_EQ(echo.RxStatus, TX_MSG_TYPE);
        EXPECT_EQ(DataOf(echo), DataOf(c.request));
      } else {
        EXPECT_EQ(echo.RxStatus, TX_MSG_TYPE | TX_INDICATION);
        EXPECT_EQ(DataOf(echo), std::vector<uint8_t>(c.request.Data, c.request.Data + 4));
      }
      if (c.answered) {
        EXPECT_EQ(messages[1].RxStatus, 0u);
        EXPECT_EQ(messages[1].Data[4], 0x41);
        EXPECT_GE(static_cast<int32_t>(messages[1].Timestamp - echo.Timestamp), 0);
      }
    }
    // The cases are what they say they are.
    EXPECT_NE(Log().find("exchange can=0x7E0 -> cmd '300000'"), std::string::npos);
    EXPECT_NE(Log().find("exchange can=0x7DF -> cmd '0105'"), std::string::npos);
    ASSERT_EQ(api::PassThruClose(*lib_, 1), STATUS_NOERROR);
  }
}

// A periodic message's indication is queued each time it goes out, answered or not.
TEST_F(StandardModeTest, APeriodicMessageIsIndicatedEachTimeItGoesOut) {
  OpenStandard();
  const uint32_t channel = ConnectStandard();
  clock_.SetBlocking(true);
  const PASSTHRU_MSG frame = CanMsg(0x7E0, {0x30, 0x00, 0x00});
  uint32_t id = 0;
  ASSERT_EQ(api::PassThruStartPeriodicMsg(*lib_, channel, &frame, &id, 100), STATUS_NOERROR);
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    const uint64_t slept = clock_.SleptMs();
    clock_.Advance(100);
    // Queued before the worker begins its next sleep.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clock_.SleptMs() == slept && std::chrono::steady_clock::now() < bound) {
      std::this_thread::yield();
    }
    const auto messages = ReadAllStandard(channel);
    ASSERT_EQ(messages.size(), 1u) << "round " << round;
    EXPECT_EQ(messages[0].RxStatus, TX_MSG_TYPE | TX_INDICATION);
  }
  clock_.SetBlocking(false);
  EXPECT_EQ(api::PassThruStopPeriodicMsg(*lib_, channel, id), STATUS_NOERROR);
}

// Timeout 0 queues and returns while the device is still busy with the request; the indication
// is there at once and the answer follows when it comes. A timeout returns once the message is
// on its way, not once it is answered.
TEST_F(StandardModeTest, AWriteReturnsBeforeTheAnswerWhichFollowsItsIndication) {
  for (const uint32_t timeout : {0u, 60000u}) {
    SCOPED_TRACE(timeout);
    Restart(true, "QueryPaceMs=80\n");
    uint32_t id = 0;
    ASSERT_EQ(api::PassThruOpen(*lib_, nullptr, &id), STATUS_NOERROR);
    const uint32_t channel = ConnectStandard();
    // The device's pace now holds the request until the test moves the time on.
    clock_.SetBlocking(true);
    const uint32_t before = clock_.NowMs();
    ASSERT_EQ(WriteStandard(channel, Mode1(0x0C), timeout), STATUS_NOERROR);
    EXPECT_EQ(clock_.NowMs(), before);
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    auto messages = ReadAllStandard(channel);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].RxStatus, TX_MSG_TYPE | TX_INDICATION);
    const uint32_t echoStamp = messages[0].Timestamp;

    clock_.Advance(80);
    clock_.SetBlocking(false);
    AwaitTransmitted();
    messages = ReadAllStandard(channel);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Data[4], 0x41);
    EXPECT_GE(static_cast<int32_t>(messages[0].Timestamp - echoStamp), 80000);
  }
}

// A close while a request is with the device and another waits behind it: the close returns,
// the write waiting for the second returns ERR_DEVICE_NOT_CONNECTED with nothing sent, and
// nothing of that open reaches the next one.
TEST_F(StandardModeTest, ACloseWhileARequestIsInFlight) {
  Restart(true, "QueryPaceMs=80\n");
  uint32_t id = 0;
  ASSERT_EQ(api::PassThruOpen(*lib_, nullptr, &id), STATUS_NOERROR);
  uint32_t channel = ConnectStandard();
  clock_.SetBlocking(true);
  ASSERT_EQ(WriteStandard(channel, Mode1(0x0C)), STATUS_NOERROR);
  ASSERT_TRUE(clock_.WaitForSleepers(1));

  uint32_t waitedCode = 0;
  uint32_t waitedCount = 99;
  std::thread writer([&] {
    const PASSTHRU_MSG second = Mode1(0x0D);
    waitedCount = 1;
    waitedCode = api::PassThruWriteMsgs(*lib_, channel, &second, &waitedCount, 60000);
  });
  while (interface::TransmitQueueTestPeer::Waiting(LibraryTestPeer::Transmit(*lib_)) == 0) {
    std::this_thread::yield();
  }
  std::thread closer([&] { EXPECT_EQ(api::PassThruClose(*lib_, 1), STATUS_NOERROR); });
  writer.join();
  EXPECT_EQ(waitedCode, ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(waitedCount, 0u);
  // The request in flight ends once its pace has passed; the close waits for it.
  clock_.SetBlocking(false);
  closer.join();

  ASSERT_EQ(api::PassThruOpen(*lib_, nullptr, &id), STATUS_NOERROR);
  channel = ConnectStandard();
  EXPECT_TRUE(ReadAllStandard(channel).empty());
  ASSERT_EQ(WriteStandard(channel, Mode1(0x00)), STATUS_NOERROR);
  AwaitTransmitted();
  EXPECT_EQ(ReadAllStandard(channel).size(), 2u);
}

// J2534-1's codes for a write the transmit queue cannot take whole, with the count queued, and
// CLEAR_TX_BUFFER dropping what still waits.
TEST_F(StandardModeTest, AFullTransmitQueueAndItsClear) {
  Restart(true, "QueryPaceMs=80\n");
  uint32_t id = 0;
  ASSERT_EQ(api::PassThruOpen(*lib_, nullptr, &id), STATUS_NOERROR);
  const uint32_t channel = ConnectStandard();
  clock_.SetBlocking(true);
  ASSERT_EQ(WriteStandard(channel, Mode1(0x0C)), STATUS_NOERROR);
  ASSERT_TRUE(clock_.WaitForSleepers(1));

  const size_t capacity = interface::TransmitQueue::kCapacity;
  std::vector<PASSTHRU_MSG> many(capacity + 3, Mode1(0x00));
  uint32_t n = static_cast<uint32_t>(many.size());
  EXPECT_EQ(api::PassThruWriteMsgs(*lib_, channel, many.data(), &n, 0), ERR_BUFFER_FULL);
  EXPECT_EQ(n, capacity);
  EXPECT_NE(LastError().find("transmit queue full"), std::string::npos) << LastError();
  EXPECT_EQ(api::PassThruIoctl(*lib_, channel, TARVEX_IOCTL_CLEAR_TX_BUFFER, nullptr, nullptr),
            STATUS_NOERROR);
  EXPECT_EQ(interface::TransmitQueueTestPeer::Waiting(LibraryTestPeer::Transmit(*lib_)), 0u);

  clock_.SetBlocking(false);
  AwaitTransmitted();
  // Only the request in flight: its indication and its answer.
  EXPECT_EQ(ReadAllStandard(channel).size(), 2u);
}

}  // namespace
}  // namespace tarvex::testing
